// Starting the program: its window on the virtual display, and the start without a display.
#include <sys/wait.h>

#include <regex>

#include "harness.h"

namespace qm::e2e {
namespace {

bool is_probe(const ReceivedRequest& request) {
  static const std::regex kOnline("online=[0-9]+");
  return request.method == "GET" && request.path == "/favicon.ico" &&
         std::regex_match(request.query, kOnline);
}

TEST(Startup, OpensTheUndecoratedMainWindowOnTheWelcomePage) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8", "<!doctype html><title>Quillmarsh</title>"});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no window titled \"Quillmarsh\" within 30 s; stderr: "
                      << read_file(session.output_dir() / "program.err");

  // Undecorated: the window manager draws no frame around it.
  EXPECT_EQ(session.window_property(*window, "_NET_FRAME_EXTENTS"), "0, 0, 0, 0");
  auto geometry = session.window_geometry(*window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ((*geometry)[2], 1280);
  EXPECT_EQ((*geometry)[3], 820);

  // The welcome page's script probes the web app as soon as it runs, which it only does when the
  // page and its script were served and allowed by the page's policy.
  if (std::filesystem::exists(std::filesystem::path(QM_SOURCE_DIR) / "web/loader.js")) {
    auto probe = web_app.wait_for_request(is_probe, 30s);
    EXPECT_TRUE(probe) << "the welcome page never probed GET /favicon.ico?online=<digits>";
  } else {
    GTEST_LOG_(INFO) << "web/loader.js is not there yet: the probe is not awaited";
  }
  auto shot = session.screenshot("main-window");
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
  EXPECT_TRUE(program->running()) << "the program ended: " << read_file(session.output_dir() / "program.err");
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
  std::string err = read_file(session.output_dir() / "program.err");
  EXPECT_NE(err.find("Failed to initialize gtk backend!: "), std::string::npos) << err;
}

}  // namespace
}  // namespace qm::e2e
