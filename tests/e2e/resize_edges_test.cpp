// The undecorated window resizes from its edges and corners with the pointer, through the window
// manager, never below its minimum size; the page keeps every other pixel, and all of them while
// the window is maximized.
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "page_driver.h"
#include "pointer.h"
#include "window_checks.h"

namespace qm::e2e {
namespace {

constexpr const char* kTitle = "Quillmarsh";

// Puts the window at `g` the way a pager would, and waits until it is there.
void place_window(DesktopSession& session, const std::string& window, const Geometry& g) {
  run_command({"xdotool", "windowsize", window, std::to_string(g.width), std::to_string(g.height)},
              session.environment());
  run_command({"xdotool", "windowmove", window, std::to_string(g.x), std::to_string(g.y)},
              session.environment());
  ASSERT_TRUE(geometry_becomes(session, window, g, 10s)) << "the window did not go to " << g << "; it is at "
                                                         << geometry_of(session, window).value_or(Geometry{});
}

// A press at `grab`, a move to `to` and a release, as a hand makes them. The pointer moves on only
// once the program has handed the drag to the window manager, and it is moved to `to` again until
// the window reaches `expected` (the window manager follows the latest motion it has seen), so a
// slow window manager only makes the drag take longer. Answers whether the window manager was asked.
bool drag_through_window_manager(DesktopSession& session, const std::string& window, ScreenPoint grab,
                                 ScreenPoint to, const Geometry& expected) {
  RootMessageWatch resize_requested(session.display(), "_NET_WM_MOVERESIZE");
  move_pointer(session, grab);
  press_primary_button(session);
  const bool requested = resize_requested.wait(15s);
  if (requested) {
    wait_until(15s, [&] {
      move_pointer(session, {to.x + 1, to.y + 1});
      move_pointer(session, to);
      return geometry_of(session, window) == expected;
    });
  }
  release_primary_button(session);
  return requested;
}

struct DragCase {
  const char* name;
  ScreenPoint grab;   // from the window's top-left corner; negative: from its right or bottom edge
  ScreenPoint moved;  // how far the pointer moves
  const char* cursor;
  Geometry expected;
};

// Where `offset` (as in DragCase::grab) lies on the screen for a window at `g`.
ScreenPoint on_window(const Geometry& g, ScreenPoint offset) {
  return {offset.x < 0 ? g.x + g.width + offset.x : g.x + offset.x,
          offset.y < 0 ? g.y + g.height + offset.y : g.y + offset.y};
}

TEST(ResizeEdges, DraggingAnEdgeOrACornerResizesTheWindowButNeverBelowItsMinimum) {
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  const std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();

  // Every drag starts from this geometry, away from the screen's edges, where openbox would hold the
  // window's edges back.
  const Geometry start{200, 120, 1000, 700};
  const std::vector<DragCase> cases = {
      {"bottom-right corner", {-2, -2}, {150, 90}, "se-resize", {200, 120, 1150, 790}},
      {"top-left corner", {1, 1}, {-80, -50}, "nw-resize", {120, 70, 1080, 750}},
      // Within the top edge's border but near the right corner: the corner takes it.
      {"top edge near the top-right corner", {-15, 2}, {60, -40}, "ne-resize", {200, 80, 1060, 740}},
      {"right edge", {-3, 350}, {120, 0}, "e-resize", {200, 120, 1120, 700}},
      {"left edge, past the minimum width", {2, 350}, {400, 0}, "w-resize", {300, 120, 900, 700}},
      {"bottom edge, past the minimum height", {500, -2}, {0, -300}, "s-resize", {200, 120, 1000, 600}},
      {"top-left corner, past both minimums", {0, 0}, {300, 300}, "nw-resize", {300, 220, 900, 600}},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(place_window(session, *window, start));
    const ScreenPoint grab = on_window(start, c.grab);
    move_pointer(session, grab);
    std::string cursor;
    EXPECT_TRUE(wait_until(5s, [&] { return (cursor = cursor_name(session)) == c.cursor; }))
        << "the cursor over " << grab << " is \"" << cursor << "\"";

    const ScreenPoint to{grab.x + c.moved.x, grab.y + c.moved.y};
    EXPECT_TRUE(drag_through_window_manager(session, *window, grab, to, c.expected))
        << "a press at " << grab << " did not hand a resize to the window manager";
    EXPECT_TRUE(geometry_becomes(session, *window, c.expected, 5s))
        << "expected " << c.expected << ", the window is "
        << geometry_of(session, *window).value_or(Geometry{});
  }
  session.screenshot("resized");
  EXPECT_EQ(session.program_err(), "");
}

// The page's presses with their page coordinates, recorded from the moment this is evaluated.
constexpr const char* kRecordPresses =
    "(window.presses = [], addEventListener('mousedown', (e) => presses.push([e.clientX, e.clientY]), true), "
    "true)";

nlohmann::json presses(PageDriver& driver) {
  const Settled settled = driver.evaluate("presses");
  if (!settled.ok) return nlohmann::json();
  return nlohmann::json::parse(settled.value, nullptr, false);
}

TEST(ResizeEdges, ThePageKeepsEveryOtherPixelAndAllOfThemWhileTheWindowIsMaximized) {
  FakeWebApp web_app;
  PageDriver driver(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  const std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();
  ASSERT_TRUE(driver.wait_until_ready(40s)) << "the web-app page never came up\n" << session.program_err();
  ASSERT_EQ(describe(driver.evaluate(kRecordPresses)), "value true");

  // A press on the border's innermost pixel resizes the window, and the page never hears of it; just
  // inside the border the page has the press.
  const Geometry g{200, 120, 1000, 700};
  ASSERT_NO_FATAL_FAILURE(place_window(session, *window, g));
  const ScreenPoint border{g.x + 500, g.y + 5};
  const Geometry taller{g.x, g.y - 10, g.width, g.height + 10};
  EXPECT_TRUE(drag_through_window_manager(session, *window, border, {border.x, border.y - 10}, taller));
  EXPECT_TRUE(geometry_becomes(session, *window, taller, 5s));
  ASSERT_NO_FATAL_FAILURE(place_window(session, *window, g));
  click_primary_button(session, {g.x + 500, g.y + 6});
  click_primary_button(session, {g.x + 993, g.y + 350});
  std::optional<nlohmann::json> seen;
  EXPECT_TRUE(wait_until(10s,
                         [&] {
                           return (seen = presses(driver)) == nlohmann::json{{500, 6}, {993, 350}};
                         }))
      << "the page had the presses " << seen.value_or(nlohmann::json()).dump();
  EXPECT_EQ(geometry_of(session, *window), g);

  // Maximized: no border at all. Presses on the screen's edges and corners reach the page, the window
  // manager is not asked for anything, and the pointer shows the page's own cursor there.
  ASSERT_TRUE(session.maximize_window(*window));
  const Geometry screen{0, 0, kScreenWidth, kScreenHeight};
  ASSERT_TRUE(geometry_becomes(session, *window, screen, 10s));
  ASSERT_EQ(describe(driver.evaluate("(presses.length = 0, true)")), "value true");
  {
    RootMessageWatch resize_requested(session.display(), "_NET_WM_MOVERESIZE");
    const std::vector<ScreenPoint> edges = {{800, 0}, {0, 500}, {kScreenWidth - 1, kScreenHeight - 1}};
    for (const ScreenPoint& at : edges) {
      move_pointer(session, at);
      EXPECT_EQ(cursor_name(session).find("resize"), std::string::npos) << "over " << at;
      click_primary_button(session, at);
    }
    EXPECT_TRUE(
        wait_until(10s,
                   [&] {
                     return (seen = presses(driver)) == nlohmann::json{{800, 0}, {0, 500}, {1599, 999}};
                   }))
        << "the page had the presses " << seen.value_or(nlohmann::json()).dump();
    EXPECT_FALSE(resize_requested.wait(1s)) << "a press on a maximized window's edge started a resize";
  }
  EXPECT_EQ(geometry_of(session, *window), screen);

  // Unmaximized, the borders are back.
  EXPECT_EQ(describe(driver.call("window_toggle_maximize", nullptr)), "value false");
  std::optional<Geometry> restored;
  ASSERT_TRUE(wait_until(10s, [&] {
    restored = geometry_of(session, *window);
    return restored && restored->width < kScreenWidth;
  }));
  move_pointer(session, {restored->x + restored->width - 2, restored->y + restored->height / 2});
  std::string cursor;
  EXPECT_TRUE(wait_until(5s, [&] { return (cursor = cursor_name(session)) == "e-resize"; }))
      << "the cursor on the unmaximized window's right border is \"" << cursor << "\"";
  EXPECT_EQ(session.program_err(), "");
}

}  // namespace
}  // namespace qm::e2e
