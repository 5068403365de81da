/*
 * Checks the tray shell logic with table-driven gtest cases: how menu ids map to a TrayMenuAction,
 * which tray icon events bring the window forward, and how toggle_autostart behaves against a
 * scripted fake. Each table row is passed through the function under test, and the row's label is
 * streamed into any failure message. FakeAutostart replays its is_enabled answers in order and
 * records the name of every call. The toggle test can therefore check both the returned mark and
 * the exact sequence of calls.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::shell {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEventKind;

// Only the four exact ids map to an action. Changed case, a trailing blank, the empty id, a
// visible menu label and the icon's own id all give kNothing.
TEST(TrayMenuAction, IdsAreComparedByteForByte) {
  const struct {
    const char* id;
    TrayMenuAction action;
  } cases[] = {
      {"open", TrayMenuAction::kOpen},
      {"autostart", TrayMenuAction::kToggleAutostart},
      {"updates", TrayMenuAction::kCheckForUpdates},
      {"quit", TrayMenuAction::kQuit},
      {"Quit", TrayMenuAction::kNothing},
      {"OPEN", TrayMenuAction::kNothing},
      {"quit ", TrayMenuAction::kNothing},
      {"", TrayMenuAction::kNothing},
      {"Open Quillmarsh", TrayMenuAction::kNothing},
      {"tray", TrayMenuAction::kNothing},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_menu_action(c.id), c.action) << c.id;
  // The explicit length of 6 keeps the NUL and the "x" inside the view. A comparison that stopped
  // at the NUL would read "quit" and wrongly return kQuit.
  EXPECT_EQ(tray_menu_action(std::string_view("quit\0x", 6)), TrayMenuAction::kNothing);
}

// Each false row differs from the single true row in the kind, the button or the state. Only a
// kClick with the left button in the up state counts, so a left double click is false even though
// it is also left and up.
TEST(TrayIconEvents, OnlyAReleasedLeftClickBringsTheWindowForward) {
  const struct {
    const char* what;
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
    bool forward;
  } cases[] = {
      {"left released", TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp, true},
      {"left pressed", TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kDown, false},
      {"right released", TrayEventKind::kClick, MouseButton::kRight, ButtonState::kUp, false},
      {"right pressed", TrayEventKind::kClick, MouseButton::kRight, ButtonState::kDown, false},
      {"middle released", TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kUp, false},
      {"left double click", TrayEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp, false},
      {"pointer entered", TrayEventKind::kEnter, MouseButton::kLeft, ButtonState::kUp, false},
      {"pointer moved", TrayEventKind::kMove, MouseButton::kLeft, ButtonState::kUp, false},
      {"pointer left", TrayEventKind::kLeave, MouseButton::kLeft, ButtonState::kUp, false},
  };
  for (const auto& c : cases) {
    platform::TrayIconEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    // Every row uses the same id, so the result can depend only on the kind, button and state.
    event.id = "tray";
    EXPECT_EQ(brings_window_forward(event), c.forward) << c.what;
  }
}

// A start-at-sign-in service that answers from a script and records the calls made to it.
class FakeAutostart final : public platform::Autostart {
 public:
  // Each toggle row scripts exactly two answers. A third query would make at() throw
  // std::out_of_range and fail the test.
  std::vector<Result<bool>> answers;  // for is_enabled(), in order
  Status enable_answer;
  Status disable_answer;
  std::vector<std::string> calls;

  Result<bool> is_enabled() override {
    calls.push_back("is_enabled");
    Result<bool> answer = answers.at(next_++);
    return answer;
  }
  Status enable() override {
    calls.push_back("enable");
    return enable_answer;
  }
  Status disable() override {
    calls.push_back("disable");
    return disable_answer;
  }

 private:
  // Index of the next scripted is_enabled answer. It advances on every query.
  std::size_t next_ = 0;
};

// The rows show how toggle_autostart works. It queries first and calls enable when that answer is
// false or an error, and disable when it is true. It then queries again and returns that second
// answer, with a failed second query giving false. The status of enable or disable never sets the
// mark itself. For example, in "turning off fails" the first query is true, disable fails and the
// second query is true, so the mark is true.
TEST(ToggleAutostart, QueriesTogglesAndShowsTheStateFoundAfterwards) {
  const Error failed{"no"};
  const struct {
    const char* what;
    Result<bool> first;
    Status enable;
    Status disable;
    Result<bool> second;
    std::vector<std::string> calls;
    bool mark;
  } cases[] = {
      {"off: turned on", false, {}, {}, true, {"is_enabled", "enable", "is_enabled"}, true},
      {"on: turned off", true, {}, {}, false, {"is_enabled", "disable", "is_enabled"}, false},
      {"first query fails: treated as off",
       failed,
       {},
       {},
       true,
       {"is_enabled", "enable", "is_enabled"},
       true},
      {"turning on fails: the mark follows the second query",
       false,
       failed,
       {},
       false,
       {"is_enabled", "enable", "is_enabled"},
       false},
      {"turning off fails: still on", true, {}, failed, true, {"is_enabled", "disable", "is_enabled"}, true},
      {"second query fails: the mark is cleared",
       false,
       {},
       {},
       failed,
       {"is_enabled", "enable", "is_enabled"},
       false},
      {"everything fails", failed, failed, failed, failed, {"is_enabled", "enable", "is_enabled"}, false},
  };
  for (const auto& c : cases) {
    FakeAutostart autostart;
    // The first answer decides between enable and disable, and the second becomes the returned
    // mark.
    autostart.answers = {c.first, c.second};
    autostart.enable_answer = c.enable;
    autostart.disable_answer = c.disable;
    EXPECT_EQ(toggle_autostart(autostart), c.mark) << c.what;
    EXPECT_EQ(autostart.calls, c.calls) << c.what;
  }
}

}  // namespace
}  // namespace qm::shell
