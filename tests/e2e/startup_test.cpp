// Starting the program: its window on the virtual display, and the start without a display.
#include <sys/wait.h>

#include "harness.h"

namespace qm::e2e {
namespace {

TEST(Startup, OpensTheUndecoratedMainWindowOnTheWelcomePage) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8", "<!doctype html><title>Quillmarsh</title>"});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no window titled \"Quillmarsh\" within 30 s; stderr: " << session.program_err();

  // Undecorated: the window manager draws no frame around it.
  EXPECT_EQ(session.window_property(*window, "_NET_FRAME_EXTENTS"), "0, 0, 0, 0");
  auto geometry = session.window_geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ((*geometry)[2], 1280);
  EXPECT_EQ((*geometry)[3], 820);
  // It cannot be made smaller than 900 x 600, in either direction on its own.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{500, 300}, {600, 700}, {1000, 400}}) {
    run_command({"xdotool", "windowsize", *window, std::to_string(width), std::to_string(height)},
                session.environment());
    const int want_width = std::max(width, 900);
    const int want_height = std::max(height, 600);
    EXPECT_TRUE(wait_until(10s,
                           [&] {
                             geometry = session.window_geometry(*window);
                             return geometry && (*geometry)[2] == want_width && (*geometry)[3] == want_height;
                           }))
        << "asked for " << width << "x" << height << ", got " << (geometry ? (*geometry)[2] : -1) << "x"
        << (geometry ? (*geometry)[3] : -1);
  }

  // The welcome page's script probes the web app as soon as it runs, which it only does when the
  // page and its script were served and allowed by the page's policy; and it probes this server
  // rather than its built-in fallback only when the page global was there before it ran.
  auto probe = web_app.wait_for_request(is_probe, 30s);
  EXPECT_TRUE(probe) << "the welcome page never probed HEAD /favicon.ico?online=<digits>";
  auto shot = session.screenshot("main-window");
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
  EXPECT_TRUE(program->running()) << "the program ended: " << session.program_err();
}

TEST(Startup, WithoutADisplayStopsWithTheBackendFailure) {
  DesktopSession session(test_output_dir());
  std::vector<std::string> argv = {program_path()};
  auto program =
      ChildProcess::start(argv, session.environment_without_display(), session.output_dir() / "program.out",
                          session.output_dir() / "program.err");
  ASSERT_TRUE(program);
  std::optional<int> status = program->wait(30s);
  ASSERT_TRUE(status) << "the program still runs 30 s after a start without a display";
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  std::string err = session.program_err();
  EXPECT_NE(err.find("Failed to initialize gtk backend!: "), std::string::npos) << err;
}

}  // namespace
}  // namespace qm::e2e
