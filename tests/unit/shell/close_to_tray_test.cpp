/*
 * Tests the close handler and the exit filter of the shell against a desktop that records each
 * call in order. close_to_tray takes a DesktopState, a WindowEvent and the callbacks from
 * RecordingDesktop::operations(); the tests read back the call log, whether the close was
 * prevented and close_notice_shown. Keeping one DesktopState across repeated closes is what lets
 * the tests check that the notice appears once. refuse_codeless_exit takes an AppEvent and a
 * tray-host query, and the tests check only whether the exit was prevented.
 */
#include "shell/close_to_tray.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

using platform::AppEvent;
using platform::AppEventKind;
using platform::WindowEvent;
using platform::WindowEventKind;

// A desktop that logs what the close handler does to it, with a tray host that comes and goes and
// window operations that may fail.
struct RecordingDesktop {
  // Answer of the tray-host query; tests change it between closes to make a host come and go.
  bool host = true;
  // When set, hide and minimize still log their call but return an Error.
  bool failing = false;
  // Every hide, minimize and notice in call order; host queries are not logged.
  std::vector<std::string> calls;

  // The four callbacks fill CloseDesktop in order: host query, hide, minimize, notice. They
  // capture this, so the desktop must outlive the returned value, and they read host and failing
  // at call time.
  CloseDesktop operations() {
    // The call is logged before the failure check, so a failing hide or minimize still shows in
    // calls.
    auto act = [this](const char* what) -> Status {
      calls.emplace_back(what);
      if (failing) return Error{std::string(what) + " failed"};
      return {};
    };
    return {
        [this] { return host; },
        [act] { return act("hide"); },
        [act] { return act("minimize"); },
        [this] { calls.emplace_back("notice"); },
    };
  }
};

// One state is kept across all three closes; only the first hide is followed by the notice.
TEST(CloseToTray, TheFirstCloseHidesAndTellsOnceLaterClosesOnlyHide) {
  DesktopState state;
  RecordingDesktop desktop;
  for (int close = 1; close <= 3; ++close) {
    WindowEvent event(WindowEventKind::kCloseRequested);
    close_to_tray(state, event, desktop.operations());
    EXPECT_TRUE(event.close_prevented()) << close;
  }
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"hide", "notice", "hide", "hide"}));
  EXPECT_TRUE(state.close_notice_shown.load());
}

// Trace: two closes without a host minimize, the first with a host hides and shows the notice, the
// next without a host minimizes, and the last hide finds the notice already shown.
TEST(CloseToTray, WithoutATrayHostACloseMinimizesAndKeepsTheNoticeForALaterHide) {
  DesktopState state;
  RecordingDesktop desktop;
  // No host, a host that appears, leaves and comes back: only the hides count for the notice.
  for (bool host : {false, false, true, false, true}) {
    desktop.host = host;
    WindowEvent event(WindowEventKind::kCloseRequested);
    close_to_tray(state, event, desktop.operations());
    EXPECT_TRUE(event.close_prevented());
  }
  EXPECT_EQ(desktop.calls,
            (std::vector<std::string>{"minimize", "minimize", "hide", "notice", "minimize", "hide"}));
}

// Trace with every call failing: minimize, then a failed hide still followed by the notice, then a
// hide with no notice. So the notice comes after a hide attempt whatever its result.
TEST(CloseToTray, AFailedHideOrMinimizeIsDroppedAndTheNoticeStillComesOnce) {
  DesktopState state;
  RecordingDesktop desktop;
  desktop.failing = true;
  for (bool host : {false, true, true}) {
    desktop.host = host;
    WindowEvent event(WindowEventKind::kCloseRequested);
    close_to_tray(state, event, desktop.operations());
    EXPECT_TRUE(event.close_prevented());
  }
  EXPECT_EQ(desktop.calls, (std::vector<std::string>{"minimize", "hide", "notice", "hide"}));
}

// Each case gets a fresh state and desktop, under both host values, so nothing carries over; the
// handler must leave the event, the log and the notice flag untouched.
TEST(CloseToTray, QuittingOrOtherEventsPassUntouched) {
  const struct {
    const char* what;
    WindowEventKind kind;
    bool quitting;
  } cases[] = {
      {"close while quitting", WindowEventKind::kCloseRequested, true},
      {"focus", WindowEventKind::kFocused, false},
      {"move", WindowEventKind::kMoved, false},
      {"resize", WindowEventKind::kResized, false},
      {"destroyed", WindowEventKind::kDestroyed, false},
  };
  for (bool host : {true, false}) {
    for (const auto& c : cases) {
      DesktopState state;
      state.quitting.exchange(c.quitting);
      WindowEvent event(c.kind);
      RecordingDesktop desktop;
      desktop.host = host;
      close_to_tray(state, event, desktop.operations());
      EXPECT_FALSE(event.close_prevented()) << c.what;
      EXPECT_TRUE(desktop.calls.empty()) << c.what;
      EXPECT_FALSE(state.close_notice_shown.load()) << c.what;
    }
  }
}

// Only the first case is prevented: no code, not quitting and a host present. A tray quit carries
// code 0 while quitting, and a restart carries kRestartExitCode, so neither is refused.
TEST(RefuseCodelessExit, OnlyACodelessRequestWhileNotQuittingAndWithATrayHostIsRefused) {
  const struct {
    const char* what;
    AppEventKind kind;
    std::optional<int> code;
    bool quitting;
    bool host;
    bool prevented;
  } cases[] = {
      {"last window gone", AppEventKind::kExitRequested, std::nullopt, false, true, true},
      {"last window gone without a tray host", AppEventKind::kExitRequested, std::nullopt, false, false,
       false},
      {"last window gone while quitting", AppEventKind::kExitRequested, std::nullopt, true, true, false},
      {"tray quit", AppEventKind::kExitRequested, 0, true, true, false},
      {"an exit with a code, no quit under way", AppEventKind::kExitRequested, 3, false, true, false},
      {"restart", AppEventKind::kExitRequested, platform::kRestartExitCode, false, true, false},
      {"ready", AppEventKind::kReady, std::nullopt, false, false, false},
      {"exit", AppEventKind::kExit, 0, false, false, false},
  };
  for (const auto& c : cases) {
    DesktopState state;
    state.quitting.exchange(c.quitting);
    AppEvent event(c.kind, c.code);
    // The tray host is given as a callback returning the case's value.
    refuse_codeless_exit(state, event, [&] { return c.host; });
    EXPECT_EQ(event.exit_prevented(), c.prevented) << c.what;
  }
}

}  // namespace
}  // namespace qm::shell
