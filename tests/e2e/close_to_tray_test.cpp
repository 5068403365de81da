// Closing the window hides it to the tray with a one-time notice; on a desktop without a tray host it
// minimizes the window instead. The process ends only through the tray's Quit.
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_notification_daemon.h"
#include "fake_tray_host.h"
#include "harness.h"
#include "window_checks.h"

namespace qm::e2e {
namespace {

constexpr const char* kTitle = "Quillmarsh";
constexpr const char* kNoticeTitle = "Quillmarsh is still running";
constexpr const char* kNoticeBody =
    "You will still get messages and calls. Quit from the Quillmarsh icon in the tray.";

void expect_exit_status_zero(const DesktopSession& session, ChildProcess& program) {
  const std::optional<int> status = program.wait(20s);
  ASSERT_TRUE(status) << "the program still runs 20 s after Quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                               << session.program_err();
}

void expect_one_notice(const FakeNotificationDaemon& daemon) {
  ASSERT_TRUE(daemon.wait_for_count(1, 15s)) << "no notification was posted";
  const ReceivedNotification notice = daemon.notifications().front();
  EXPECT_EQ(notice.app_name, "Quillmarsh");
  EXPECT_EQ(notice.summary, kNoticeTitle);
  EXPECT_EQ(notice.body, kNoticeBody);
  EXPECT_TRUE(notice.actions.empty());
  EXPECT_EQ(notice.expire_timeout, -1);
}

// Brings the window back as a task list does, through the window manager.
void restore(DesktopSession& session, const std::string& window) {
  run_command({"xdotool", "windowactivate", window}, session.environment());
  ASSERT_TRUE(wait_until(10s, [&] { return is_shown(session, window); })) << "the window did not come back";
}

// Whether no window titled "Quillmarsh" is on the screen.
bool no_visible_window(DesktopSession& session) {
  const CommandResult visible =
      run_command({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"},
                  session.environment());
  return visible.out.empty();
}

TEST(CloseToTray, TheCloseButtonHidesTheWindowTellsOnceAndQuitEndsTheProgram) {
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  FakeNotificationDaemon daemon(session_bus_address(session));
  ASSERT_TRUE(daemon.ready());
  FakeTrayHost host(session_bus_address(session));
  ASSERT_TRUE(host.connected());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();
  ASSERT_TRUE(host.wait_for_registration(1, 20s)) << session.program_err();
  ASSERT_TRUE(host.wait_for_host_answer(1, 20s)) << "the program never asked whether a host shows its icon";

  // The first close: hidden, not destroyed, and the notice comes once with its exact texts.
  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); })) << "the close did not hide";
  ASSERT_NO_FATAL_FAILURE(expect_one_notice(daemon));
  EXPECT_TRUE(program->running()) << session.program_err();

  // Back from the tray, and closed again: hidden once more, without a second notice.
  ASSERT_TRUE(host.activate());
  ASSERT_TRUE(wait_until(10s, [&] {
    return is_shown(session, *window) && session.active_window() == *window;
  })) << "a left click on the icon did not bring the hidden window back";
  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); }))
      << "the second close did not hide";
  EXPECT_TRUE(daemon.stays_at_most(1, 3s)) << "the second close posted a notice again";
  EXPECT_TRUE(program->running()) << session.program_err();

  // Quit while hidden: status 0, and the window was saved as not visible ...
  std::optional<TrayMenuEntry> quit = host.menu_entry("Quit Quillmarsh");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(host.click_menu_entry(quit->id));
  ASSERT_NO_FATAL_FAILURE(expect_exit_status_zero(session, *program));
  const std::string saved = read_file(session.home() / ".config/com.quillmarsh.desktop/.window-state.json");
  EXPECT_NE(saved.find("\"visible\": false"), std::string::npos) << saved;

  // ... so a start at sign-in ("--hidden") stays in the tray.
  auto hidden = session.start_program({"--hidden"});
  ASSERT_TRUE(hidden);
  ASSERT_TRUE(host.wait_for_registration(2, 30s)) << session.program_err();
  EXPECT_FALSE(wait_until(3s, [&] { return !no_visible_window(session); }))
      << "the hidden start showed a window";
  EXPECT_TRUE(hidden->running()) << session.program_err();
}

TEST(CloseToTray, ThePagesWindowCloseHidesTheWindowToo) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard",
                {200, "text/html; charset=utf-8", R"HTML(<!doctype html><title>Quillmarsh</title>
<script>
  (async () => {
    while (!(await fetch("/proceed")).ok) await new Promise((r) => setTimeout(r, 200));
    const answer = await window.__QUILLMARSH_IPC__.invoke("window_close");
    fetch("/report", { method: "POST", body: JSON.stringify({ close: answer }) });
  })();
</script>)HTML"});
  DesktopSession session(test_output_dir());
  FakeNotificationDaemon daemon(session_bus_address(session));
  ASSERT_TRUE(daemon.ready());
  FakeTrayHost host(session_bus_address(session));
  ASSERT_TRUE(host.connected());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();
  ASSERT_TRUE(web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/proceed"; }, 40s))
      << "the web-app page never loaded";
  ASSERT_TRUE(host.wait_for_registration(1, 20s)) << session.program_err();
  ASSERT_TRUE(host.wait_for_host_answer(1, 20s)) << "the program never asked whether a host shows its icon";

  web_app.serve("/proceed", {200, "text/plain", "go"});
  EXPECT_EQ(web_app.wait_for_report(20s), "{\"close\":null}");
  EXPECT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); })) << "window_close did not hide";
  ASSERT_NO_FATAL_FAILURE(expect_one_notice(daemon));
  EXPECT_FALSE(wait_until(2s, [&] { return !program->running(); })) << session.program_err();
}

// The toolkits' complaints (GLib's and GDK's criticals and warnings) on the program's standard error.
std::vector<std::string> complaints(const DesktopSession& session) {
  std::vector<std::string> found;
  std::istringstream lines(session.program_err());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CRITICAL") != std::string::npos || line.find("WARNING") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(CloseToTray, AWindowThatAnotherClientDestroysLeavesTheProgramRunningQuietlyUntilQuit) {
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  FakeTrayHost host(session_bus_address(session));
  ASSERT_TRUE(host.connected());
  std::size_t starts = 0;
  for (const bool in_tray : {false, true}) {
    SCOPED_TRACE(in_tray ? "hidden in the tray" : "on the screen");
    auto program = session.start_program();
    ASSERT_TRUE(program);
    ++starts;
    std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
    ASSERT_TRUE(window) << session.program_err();
    if (in_tray) {
      // The close hides to the tray only once the program knows that a host shows its icon.
      ASSERT_TRUE(host.wait_for_registration(starts, 20s)) << session.program_err();
      ASSERT_TRUE(host.wait_for_host_answer(starts, 20s))
          << "the program never asked whether a host shows its icon";
      ASSERT_TRUE(session.close_window(*window));
      ASSERT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); }))
          << "the close did not hide";
    }

    // Another client destroys the window outright: no close request, the window is simply gone, and
    // the framework asks to exit without a code. The program runs on in the tray; with no window left
    // to bring back, the tray's "Open" and a second launch do nothing, and Quit still ends it.
    run_command({"xdotool", "windowclose", *window}, session.environment());
    EXPECT_FALSE(wait_until(3s, [&] { return !program->running(); }))
        << "the program ended with its last window\n"
        << session.program_err();
    ASSERT_TRUE(choose_tray_menu_entry(session, "Open Quillmarsh"));
    auto second = ChildProcess::start({program_path()}, session.environment());
    ASSERT_TRUE(second);
    const std::optional<int> handed_over = second->wait(30s);
    EXPECT_TRUE(handed_over && WIFEXITED(*handed_over) && WEXITSTATUS(*handed_over) == 0)
        << "the second launch did not hand over and end";
    EXPECT_TRUE(no_visible_window(session));

    ASSERT_TRUE(choose_tray_menu_entry(session, "Quit Quillmarsh"));
    ASSERT_NO_FATAL_FAILURE(expect_exit_status_zero(session, *program));
    EXPECT_EQ(complaints(session), std::vector<std::string>{}) << session.program_err();
  }
}

TEST(CloseToTray, AWindowDestroyedOnADesktopWithoutATrayHostEndsTheProgram) {
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();

  // Nothing on screen could reach a program without a window and without a tray icon, and every later
  // launch would be handed to it: it ends as if quit.
  run_command({"xdotool", "windowclose", *window}, session.environment());
  ASSERT_NO_FATAL_FAILURE(expect_exit_status_zero(session, *program));
  EXPECT_EQ(complaints(session), std::vector<std::string>{}) << session.program_err();
}

TEST(CloseToTray, WithoutATrayHostACloseMinimizesUntilAHostAppears) {
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  FakeNotificationDaemon daemon(session_bus_address(session));
  ASSERT_TRUE(daemon.ready());
  FakeTrayHost host(session_bus_address(session), FakeTrayHost::Watcher::kStartLater,
                    FakeTrayHost::Host::kNone);
  ASSERT_TRUE(host.connected());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();

  // No watcher at all: the close minimizes the window, which the window manager still lists, and
  // tells nothing of a tray.
  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_minimized_and_listed(session, *window); }))
      << "the close did not minimize: " << session.window_property(*window, "_NET_WM_STATE");
  EXPECT_TRUE(daemon.stays_at_most(0, 2s)) << "a close without a tray host posted the notice";
  EXPECT_TRUE(program->running()) << session.program_err();
  ASSERT_NO_FATAL_FAILURE(restore(session, *window));

  // A watcher whose panel shows nothing yet: the same.
  ASSERT_TRUE(host.start_watcher());
  ASSERT_TRUE(host.wait_for_registration(1, 20s)) << session.program_err();
  ASSERT_TRUE(host.wait_for_host_answer(1, 20s)) << "the program never asked whether a host shows its icon";
  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_minimized_and_listed(session, *window); }))
      << "the close did not minimize with a watcher that has no host";
  EXPECT_TRUE(daemon.stays_at_most(0, 2s)) << "a close without a tray host posted the notice";
  ASSERT_NO_FATAL_FAILURE(restore(session, *window));

  // A host registers: the next close hides to the tray, with the notice kept for it.
  host.register_host();
  ASSERT_TRUE(host.round_trip_to_item());
  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); })) << "the close did not hide";
  ASSERT_NO_FATAL_FAILURE(expect_one_notice(daemon));

  // Back from the tray; the panel goes (the watcher says so in PropertiesChanged): minimized again.
  ASSERT_TRUE(host.activate());
  ASSERT_TRUE(wait_until(10s, [&] { return is_shown(session, *window); }))
      << "the tray did not bring it back";
  host.unregister_host(FakeTrayHost::Announcement::kPropertiesChanged);
  ASSERT_TRUE(host.round_trip_to_item());
  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_minimized_and_listed(session, *window); }))
      << "the close did not minimize once the host had gone";
  EXPECT_TRUE(daemon.stays_at_most(1, 2s));
  EXPECT_TRUE(program->running()) << session.program_err();

  std::optional<TrayMenuEntry> quit = host.menu_entry("Quit Quillmarsh");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(host.click_menu_entry(quit->id));
  ASSERT_NO_FATAL_FAILURE(expect_exit_status_zero(session, *program));
}

TEST(CloseToTray, WithoutAWatcherOrANotificationServerEverythingElseWorks) {
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << session.program_err();

  ASSERT_TRUE(session.close_window(*window));
  EXPECT_TRUE(wait_until(10s, [&] { return is_minimized_and_listed(session, *window); }))
      << "the close did not minimize";
  EXPECT_FALSE(wait_until(2s, [&] { return !program->running(); })) << session.program_err();

  // The item is on the bus for a panel that comes later; its menu works without any watcher.
  ASSERT_TRUE(choose_tray_menu_entry(session, "Open Quillmarsh"));
  EXPECT_TRUE(wait_until(10s, [&] { return is_shown(session, *window); }))
      << "\"Open\" did not bring the window back";
  ASSERT_TRUE(choose_tray_menu_entry(session, "Quit Quillmarsh"));
  ASSERT_NO_FATAL_FAILURE(expect_exit_status_zero(session, *program));
}

}  // namespace
}  // namespace qm::e2e
