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

TEST(CloseToTray, TheFirstCloseHidesAndTellsOnceLaterClosesOnlyHide) {
  DesktopState state;
  std::vector<std::string> calls;
  auto hide = [&]() -> Status {
    calls.push_back("hide");
    return {};
  };
  auto notice = [&] { calls.push_back("notice"); };
  for (int close = 1; close <= 3; ++close) {
    WindowEvent event(WindowEventKind::kCloseRequested);
    close_to_tray(state, event, hide, notice);
    EXPECT_TRUE(event.close_prevented()) << close;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"hide", "notice", "hide", "hide"}));
  EXPECT_TRUE(state.close_notice_shown.load());
}

TEST(CloseToTray, AFailedHideStillPostsTheNoticeOnce) {
  DesktopState state;
  int hides = 0;
  int notices = 0;
  for (int close = 0; close < 2; ++close) {
    WindowEvent event(WindowEventKind::kCloseRequested);
    close_to_tray(
        state, event,
        [&]() -> Status {
          ++hides;
          return Error{"the window is gone"};
        },
        [&] { ++notices; });
    EXPECT_TRUE(event.close_prevented());
  }
  EXPECT_EQ(hides, 2);
  EXPECT_EQ(notices, 1);
}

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
  for (const auto& c : cases) {
    DesktopState state;
    state.quitting.exchange(c.quitting);
    WindowEvent event(c.kind);
    bool touched = false;
    close_to_tray(
        state, event,
        [&]() -> Status {
          touched = true;
          return {};
        },
        [&] { touched = true; });
    EXPECT_FALSE(event.close_prevented()) << c.what;
    EXPECT_FALSE(touched) << c.what;
    EXPECT_FALSE(state.close_notice_shown.load()) << c.what;
  }
}

TEST(RefuseCodelessExit, OnlyACodelessRequestWhileNotQuittingIsRefused) {
  const struct {
    const char* what;
    AppEventKind kind;
    std::optional<int> code;
    bool quitting;
    bool prevented;
  } cases[] = {
      {"last window gone", AppEventKind::kExitRequested, std::nullopt, false, true},
      {"last window gone while quitting", AppEventKind::kExitRequested, std::nullopt, true, false},
      {"tray quit", AppEventKind::kExitRequested, 0, true, false},
      {"an exit with a code, no quit under way", AppEventKind::kExitRequested, 3, false, false},
      {"restart", AppEventKind::kExitRequested, platform::kRestartExitCode, false, false},
      {"ready", AppEventKind::kReady, std::nullopt, false, false},
      {"exit", AppEventKind::kExit, 0, false, false},
  };
  for (const auto& c : cases) {
    DesktopState state;
    state.quitting.exchange(c.quitting);
    AppEvent event(c.kind, c.code);
    refuse_codeless_exit(state, event);
    EXPECT_EQ(event.exit_prevented(), c.prevented) << c.what;
  }
}

}  // namespace
}  // namespace qm::shell
