// One instance per session: later launches hand their command line to the running instance and end.
#include <sys/wait.h>

#include <sstream>

#include "harness.h"

namespace qm::e2e {
namespace {

void serve_dashboard(FakeWebApp& web_app) {
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard",
                {200, "text/html; charset=utf-8",
                 "<!doctype html><title>Quillmarsh</title><body style='background:#fff'>Dashboard"});
}

// The ids of the visible windows titled "Quillmarsh".
std::vector<std::string> program_windows(const DesktopSession& session) {
  CommandResult found = run_command({"xdotool", "search", "--onlyvisible", "--name", "^Quillmarsh$"},
                                    session.environment(), 5s);
  std::vector<std::string> ids;
  std::istringstream lines(found.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

bool exited_with_zero(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::filesystem::path window_state_file(const DesktopSession& session) {
  return session.home() / ".config/com.quillmarsh.desktop/.window-state.json";
}

// Starts the program again with `args` (any bytes) and waits for that launch to end.
std::optional<int> launch_again(DesktopSession& session, const std::vector<std::string>& args,
                                const std::string& name) {
  std::vector<std::string> argv = {program_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto second = ChildProcess::start(argv, session.environment(), session.output_dir() / (name + ".out"),
                                    session.output_dir() / (name + ".err"));
  if (!second) return std::nullopt;
  return second->wait(30s);
}

TEST(SingleInstance, LaterLaunchesHandOverEndAtOnceAndBringTheWindowForward) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window; stderr: " << read_file(session.output_dir() / "program.err");

  // Later launches of every kind: none, the start-at-sign-in option, arguments that are not UTF-8
  // and a very long one. Before each the window is minimized; each must bring it back.
  const std::vector<std::vector<std::string>> launches = {
      {},
      {"--hidden"},
      {"\xff\xfe", std::string("caf\xc3\xa9")},
      {std::string(100 * 1024, 'x')},
  };
  for (std::size_t i = 0; i < launches.size(); ++i) {
    SCOPED_TRACE("launch " + std::to_string(i));
    ASSERT_EQ(run_command({"xdotool", "windowminimize", *window}, session.environment(), 10s).status, 0);
    ASSERT_TRUE(wait_until(10s, [&] { return session.has_wm_state(*window, "_NET_WM_STATE_HIDDEN"); }));

    const std::string name = "second-" + std::to_string(i);
    std::optional<int> status = launch_again(session, launches[i], name);
    EXPECT_TRUE(exited_with_zero(status)) << "the later launch did not end with status 0; stderr: "
                                          << read_file(session.output_dir() / (name + ".err"));
    EXPECT_EQ(read_file(session.output_dir() / (name + ".err")), "");
    EXPECT_TRUE(wait_until(15s, [&] {
      return !session.has_wm_state(*window, "_NET_WM_STATE_HIDDEN") && session.active_window() == *window;
    })) << "the running window did not come forward";
    EXPECT_EQ(program_windows(session), std::vector<std::string>{*window});
  }
  // The later launches ended before the window-state service of theirs existed: nothing was written,
  // and the running instance writes only when it ends.
  EXPECT_FALSE(std::filesystem::exists(window_state_file(session)));
  session.screenshot("after-later-launches");
  EXPECT_TRUE(program->running()) << read_file(session.output_dir() / "program.err");
}

TEST(SingleInstance, TwoLaunchesAtTheSameMomentLeaveOneInstance) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  std::vector<std::unique_ptr<ChildProcess>> launches;
  for (int i = 0; i < 3; ++i) {
    launches.push_back(ChildProcess::start({program_path()}, session.environment(),
                                           session.output_dir() / ("launch-" + std::to_string(i) + ".out"),
                                           session.output_dir() / ("launch-" + std::to_string(i) + ".err")));
    ASSERT_TRUE(launches.back());
  }
  // All but one hand over and end with status 0; the one left shows the only window.
  std::size_t ended = 0;
  ASSERT_TRUE(wait_until(40s,
                         [&] {
                           ended = 0;
                           for (auto& launch : launches) ended += launch->running() ? 0 : 1;
                           return ended == launches.size() - 1;
                         }))
      << ended << " of the launches ended";
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s));
  std::this_thread::sleep_for(2s);  // a second window, were there one, would have come by now
  EXPECT_EQ(program_windows(session).size(), 1u);
  std::size_t running = 0;
  for (auto& launch : launches) {
    if (launch->running()) {
      ++running;
    } else {
      EXPECT_TRUE(exited_with_zero(launch->wait(1s)));
    }
  }
  EXPECT_EQ(running, 1u);
}

TEST(SingleInstance, WithoutASessionBusTheProgramStartsAlone) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  std::vector<std::string> env;
  for (const std::string& variable : session.environment()) {
    if (!variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.push_back(variable);
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (session.home() / "no-bus-here").string());
  auto program = ChildProcess::start({program_path()}, env, session.output_dir() / "program.out",
                                     session.output_dir() / "program.err");
  ASSERT_TRUE(program);
  EXPECT_TRUE(session.wait_for_window("Quillmarsh", 30s))
      << "no window without a bus; stderr: " << read_file(session.output_dir() / "program.err");
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace qm::e2e
