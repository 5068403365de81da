// Hidden to the tray and brought back, whatever brings it back, the window is where the user left
// it: at its position and size, maximized if it was, and with no title-bar button still looking as
// if the pointer were over it.
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_tray_host.h"
#include "harness.h"
#include "page_driver.h"
#include "pointer.h"
#include "window_checks.h"

namespace qm::e2e {
namespace {

constexpr const char* kTitle = "Quillmarsh";

// A close button in the page's own title bar, where the welcome page has its own: 40 × 32 pixels,
// 6 pixels from the top and 8 from the right. It closes the window with the page command.
constexpr const char* kAddCloseButton = R"JS((() => {
  const button = document.createElement("button");
  button.id = "close";
  button.style.cssText = "position: fixed; top: 6px; right: 8px; width: 40px; height: 32px";
  button.addEventListener("click", () => window.__QUILLMARSH_IPC__.invoke("window_close"));
  document.body.append(button);
  return true;
})())JS";

ScreenPoint close_button_of(const Geometry& window) { return {window.x + window.width - 28, window.y + 22}; }

// The page's own view of the pointer: whether its close button is hovered.
std::string close_button_hovered(PageDriver& driver) {
  return describe(driver.evaluate("document.getElementById('close').matches(':hover')"));
}

struct ReturnCase {
  const char* road;
  std::optional<Geometry> placed;  // nothing: maximized
  std::function<void()> bring_back;
};

TEST(BackFromTray, TheWindowComesBackWhereItWasWhateverBringsItBack) {
  FakeWebApp web_app;
  PageDriver driver(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  FakeTrayHost host(session_bus_address(session));
  ASSERT_TRUE(host.connected());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  const std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();
  ASSERT_TRUE(driver.wait_until_ready(40s)) << "the web-app page never came up\n" << session.program_err();
  ASSERT_TRUE(host.wait_for_registration(1, 20s)) << session.program_err();
  ASSERT_EQ(describe(driver.evaluate(kAddCloseButton)), "value true");

  int launches = 0;
  const auto click_tray_icon = [&] { EXPECT_TRUE(host.activate()); };
  const auto choose_open = [&] {
    const std::optional<TrayMenuEntry> open = host.menu_entry("Open Quillmarsh");
    ASSERT_TRUE(open);
    EXPECT_TRUE(host.click_menu_entry(open->id));
  };
  const auto launch_again = [&] {
    const std::string name = "second-" + std::to_string(++launches);
    auto second =
        ChildProcess::start({program_path()}, session.environment(), session.output_dir() / (name + ".out"),
                            session.output_dir() / (name + ".err"));
    ASSERT_TRUE(second);
    const std::optional<int> status = second->wait(30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the second launch did not end";
  };
  const auto ring = [&] {
    EXPECT_EQ(describe(driver.call("ring", {{"title", "Ada is calling"}})), "value null");
  };

  const Geometry last_normal{400, 250, 950, 610};
  const std::vector<ReturnCase> cases = {
      {"a left click on the tray icon", Geometry{230, 140, 1040, 700}, click_tray_icon},
      {"Open Quillmarsh in the tray menu", Geometry{310, 60, 980, 720}, choose_open},
      {"a second launch", Geometry{120, 200, 1100, 650}, launch_again},
      {"the page command ring", last_normal, ring},
      {"a left click on the tray icon, maximized", std::nullopt, click_tray_icon},
      {"a second launch, maximized", std::nullopt, launch_again},
  };
  const Geometry screen{0, 0, kScreenWidth, kScreenHeight};
  for (const ReturnCase& c : cases) {
    SCOPED_TRACE(c.road);
    if (c.placed) {
      run_command({"xdotool", "windowsize", *window, std::to_string(c.placed->width),
                   std::to_string(c.placed->height)},
                  session.environment());
      run_command(
          {"xdotool", "windowmove", *window, std::to_string(c.placed->x), std::to_string(c.placed->y)},
          session.environment());
    } else {
      ASSERT_TRUE(session.maximize_window(*window));
    }
    const Geometry expected = c.placed.value_or(screen);
    ASSERT_TRUE(geometry_becomes(session, *window, expected, 10s)) << "the window did not go to " << expected;

    // The user points at the page's close button and clicks it, then moves the pointer away (off the
    // window, unless it fills the screen) while the window is in the tray.
    // A hand on the mouse never lands in one jump: the pointer moves on a pixel each time the page
    // is asked, so that a motion the page missed while its window settled is made good by the next.
    const ScreenPoint button = close_button_of(expected);
    int nudge = 0;
    ASSERT_TRUE(wait_until(10s, [&] {
      move_pointer(session, {button.x + nudge++ % 2, button.y});
      return close_button_hovered(driver) == "value true";
    })) << "the page never saw the pointer over its close button";
    click_primary_button(session, close_button_of(expected));
    ASSERT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); })) << "the close did not hide";
    move_pointer(session, {5, kScreenHeight - 5});

    c.bring_back();
    ASSERT_TRUE(wait_until(15s, [&] { return is_shown(session, *window); }))
        << "the window did not come back";
    EXPECT_TRUE(geometry_becomes(session, *window, expected, 10s))
        << "expected " << expected << ", the window came back at "
        << geometry_of(session, *window).value_or(Geometry{});
    if (!c.placed) {
      EXPECT_TRUE(session.has_wm_state(*window, "_NET_WM_STATE_MAXIMIZED_VERT"));
      EXPECT_TRUE(session.has_wm_state(*window, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    }
    std::string hovered;
    EXPECT_TRUE(wait_until(10s, [&] { return (hovered = close_button_hovered(driver)) == "value false"; }))
        << "the close button still looks hovered: " << hovered;
  }
  session.screenshot("back-maximized");

  // Brought back maximized, the window still unmaximizes to the geometry it had before.
  EXPECT_EQ(describe(driver.call("window_toggle_maximize", nullptr)), "value false");
  EXPECT_TRUE(geometry_becomes(session, *window, last_normal, 10s))
      << "expected " << last_normal << ", the window unmaximized to "
      << geometry_of(session, *window).value_or(Geometry{});
  EXPECT_EQ(session.program_err(), "");
}

}  // namespace
}  // namespace qm::e2e
