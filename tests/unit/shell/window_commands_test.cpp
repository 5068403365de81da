/*
 * Checks the window commands against FakeCallingWindow, which holds the state flags, a set of
 * operation names that should fail and a log of the operations called. Each test sets up the
 * window, runs one command, then checks both its result and the exact operations requested.
 * window_frame must return a fixed JSON text, window_toggle_maximize a bool, and the three plain
 * actions nothing.
 */
#include "shell/window_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_calling_window.h"

namespace qm::shell {
namespace {

using testing::FakeCallingWindow;
using Log = std::vector<std::string>;

// failing names the window operations that the fake should report as failed. expected is the exact
// JSON text, so key order and spacing matter.
struct FrameCase {
  const char* name;
  bool maximized;
  bool fullscreen;
  std::set<std::string> failing;
  const char* expected;
};

// The keys always appear in the order maximized, fullscreen, controls, and controls is always
// "custom". A failed query reads as false whatever the flag says, so "maximized query fails" has
// maximized set to true yet answers false.
TEST(WindowFrame, AnswersBothStatesInKeyOrderAndReadsFailedQueriesAsFalse) {
  const FrameCase cases[] = {
      {"plain", false, false, {}, R"({"maximized":false,"fullscreen":false,"controls":"custom"})"},
      {"maximized", true, false, {}, R"({"maximized":true,"fullscreen":false,"controls":"custom"})"},
      {"fullscreen", false, true, {}, R"({"maximized":false,"fullscreen":true,"controls":"custom"})"},
      {"both", true, true, {}, R"({"maximized":true,"fullscreen":true,"controls":"custom"})"},
      {"maximized query fails",
       true,
       true,
       {"is_maximized"},
       R"({"maximized":false,"fullscreen":true,"controls":"custom"})"},
      {"both queries fail",
       true,
       true,
       {"is_maximized", "is_fullscreen"},
       R"({"maximized":false,"fullscreen":false,"controls":"custom"})"},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCallingWindow window;
    window.maximized = c.maximized;
    window.fullscreen = c.fullscreen;
    window.failing = c.failing;
    EXPECT_EQ(window_frame(window), c.expected);
    // Queries only: the frame never changes the window.
    EXPECT_EQ(window.log, (Log{"is_maximized", "is_fullscreen"}));
  }
}

struct ToggleCase {
  const char* name;
  bool maximized;
  std::set<std::string> failing;
  bool expected;
  Log operations;
};

// The answer is the state that was requested, not one read back afterwards. A failed query counts
// as not maximized, so the window is maximized and the answer is true.
TEST(WindowToggleMaximize, AnswersTheStateItAskedFor) {
  const ToggleCase cases[] = {
      {"maximized window is unmaximized", true, {}, false, {"is_maximized", "unmaximize"}},
      {"plain window is maximized", false, {}, true, {"is_maximized", "maximize"}},
      // A failed query cannot tell; maximizing is the answer.
      {"failed query maximizes", true, {"is_maximized"}, true, {"is_maximized", "maximize"}},
      // The answer is the state asked for, not one read back.
      {"failed maximize still answers true", false, {"maximize"}, true, {"is_maximized", "maximize"}},
      {"failed unmaximize still answers false", true, {"unmaximize"}, false, {"is_maximized", "unmaximize"}},
  };
  for (const ToggleCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCallingWindow window;
    window.maximized = c.maximized;
    window.failing = c.failing;
    // Only is_maximized is queried, followed by exactly one change. The log must match that pair
    // in every row.
    EXPECT_EQ(window_toggle_maximize(window), c.expected);
    EXPECT_EQ(window.log, c.operations);
  }
}

// Each command runs once with its operation succeeding and once with it failing. In both runs the
// log must hold that one operation only, and the void return lets the failure pass unseen.
TEST(WindowActions, EachAsksForItsOneOperationAndDropsItsFailure) {
  struct Case {
    const char* operation;
    // The fake is passed through a WindowOperations reference, so these commands see only that
    // interface.
    void (*command)(WindowOperations&);
  };
  const Case cases[] = {
      {"request_close", window_close},
      {"minimize", window_minimize},
      {"start_dragging", window_start_drag},
  };
  for (const Case& c : cases) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.operation) + (fails ? " failing" : ""));
      FakeCallingWindow window;
      // The set holds only this command's operation name, so no other operation is made to fail.
      if (fails) window.failing = {c.operation};
      c.command(window);
      EXPECT_EQ(window.log, Log{c.operation});
    }
  }
}

}  // namespace
}  // namespace qm::shell
