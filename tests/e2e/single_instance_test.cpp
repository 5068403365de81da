// One instance per session: later launches hand their command line to the running instance and end.
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "bus_peer.h"
#include "harness.h"

namespace qm::e2e {
namespace {

constexpr const char* kInstanceName = "com.quillmarsh.desktop.SingleInstance";
constexpr const char* kInstancePath = "/com/quillmarsh/desktop/SingleInstance";

void serve_dashboard(FakeWebApp& web_app) {
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard",
                {200, "text/html; charset=utf-8",
                 "<!doctype html><title>Quillmarsh</title><body style='background:#fff'>Dashboard"});
  for (const char* path : {"/invoices/1", "/invoices/2", "/invoices/3", "/invoices/42"}) {
    web_app.serve(path, {200, "text/html; charset=utf-8", "<!doctype html><title>Quillmarsh</title>"});
  }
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

// Starts the program again with `args` (any bytes) and waits for that launch to end; `program` and
// `env` default to the program under test in the session's environment.
std::optional<int> launch_again(DesktopSession& session, const std::vector<std::string>& args,
                                const std::string& name, const std::string& program = program_path(),
                                std::optional<std::vector<std::string>> env = std::nullopt) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto second =
      ChildProcess::start(argv, env.value_or(session.environment()), session.output_dir() / (name + ".out"),
                          session.output_dir() / (name + ".err"));
  if (!second) return std::nullopt;
  return second->wait(30s);
}

bool instance_name_owned(BusPeer& peer) {
  Variant reply = peer.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", kInstanceName), 5s);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// Starts the build that holds itself before its window as the first instance, and waits until it
// owns the instance's name; nothing when it never does.
std::unique_ptr<ChildProcess> start_held_first_instance(DesktopSession& session, BusPeer& peer) {
  auto first =
      ChildProcess::start({QM_E2E_SLOW_START_PROGRAM}, session.environment(),
                          session.output_dir() / "program.out", session.output_dir() / "program.err");
  if (!first) return nullptr;
  if (!wait_until(30s, [&] { return instance_name_owned(peer); })) {
    ADD_FAILURE() << "the first instance never claimed its name; stderr: " << session.program_err();
    return nullptr;
  }
  return first;
}

// The page requests the server saw in the order it saw them (the welcome page's probes left out).
std::vector<std::string> page_requests(const FakeWebApp& web_app) {
  std::vector<std::string> targets;
  for (const ReceivedRequest& request : web_app.requests()) {
    if (!is_probe(request)) targets.push_back(request.target());
  }
  return targets;
}

std::string sha256_of_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(buffer), static_cast<gssize>(in.gcount()));
  }
  std::string hex = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return hex;
}

// Everything under `root`, itself included: each entry's type, permissions, size, modification time
// (to the nanosecond, so a folder in which anything was created and removed again shows it) and,
// for a regular file, the digest of its contents. Links are described, never followed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  auto describe = [&](const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return;
    std::ostringstream text;
    text << std::oct << status.st_mode << std::dec << " size " << status.st_size << " mtime "
         << status.st_mtim.tv_sec << "." << status.st_mtim.tv_nsec;
    if (S_ISREG(status.st_mode)) text << " sha256 " << sha256_of_file(path);
    entries[std::filesystem::relative(path, root.parent_path()).string()] = text.str();
  };
  describe(root);
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    describe(it->path());
  }
  return entries;
}

// The differences between two snapshots, one line each; empty when they are equal.
std::string snapshot_differences(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, description] : before) {
    auto found = after.find(path);
    if (found == after.end()) {
      out += "removed " + path + "\n";
    } else if (found->second != description) {
      out += "changed " + path + ": " + description + " -> " + found->second + "\n";
    }
  }
  for (const auto& [path, description] : after) {
    if (!before.contains(path)) out += "added " + path + ": " + description + "\n";
  }
  return out;
}

TEST(SingleInstance, LaterLaunchesHandOverEndAtOnceAndBringTheWindowForward) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();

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
  session.screenshot("after-later-launches");
  EXPECT_TRUE(program->running()) << session.program_err();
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
      << "no window without a bus; stderr: " << session.program_err();
  EXPECT_TRUE(program->running());
}

// A later launch ends before anything of its own is set up: it writes nothing into its home, its XDG
// folders or beside its executable. It runs with a home of its own, apart from the running instance's
// (which writes while it runs), and from a copy of the program in a folder of its own that also holds
// what a failed update leaves beside an executable: the first instance may tidy that up at start, a
// later launch must not.
TEST(SingleInstance, ALaterLaunchWritesNothing) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s))
      << "no main window; stderr: " << session.program_err();

  const std::filesystem::path own = session.home() / "later-launch";
  const std::filesystem::path home = own / "home";
  const std::filesystem::path bin = own / "bin";
  for (const char* folder : {".config/autostart", ".local/share/applications", ".cache", "runtime"}) {
    std::filesystem::create_directories(home / folder);
  }
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  std::filesystem::create_directories(bin);
  const std::filesystem::path executable = bin / std::filesystem::path(program_path()).filename();
  std::filesystem::copy_file(program_path(), executable);
  std::ofstream(bin / ("." + executable.filename().string() + ".update-Ab12Cd")) << "half an update";

  std::vector<std::string> env;
  for (const std::string& variable : session.environment()) {
    const bool own_folder = variable.starts_with("HOME=") || variable.starts_with("XDG_CONFIG_HOME=") ||
                            variable.starts_with("XDG_DATA_HOME=") ||
                            variable.starts_with("XDG_CACHE_HOME=") ||
                            variable.starts_with("XDG_RUNTIME_DIR=");
    if (!own_folder) env.push_back(variable);
  }
  env.insert(env.end(), {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                         "XDG_DATA_HOME=" + (home / ".local/share").string(),
                         "XDG_CACHE_HOME=" + (home / ".cache").string(),
                         "XDG_RUNTIME_DIR=" + (home / "runtime").string()});

  const std::map<std::string, std::string> before = snapshot(own);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--hidden"}, {"quillmarsh://invoices/42"}}) {
    const std::string name =
        "later-" + std::to_string(args.size()) + (args.empty() ? "" : args[0].substr(0, 2));
    std::optional<int> status = launch_again(session, args, name, executable.string(), env);
    EXPECT_TRUE(exited_with_zero(status)) << "stderr: " << read_file(session.output_dir() / (name + ".err"));
  }
  EXPECT_TRUE(
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.target() == "/invoices/42"; }, 20s))
      << "the later launches did not reach the running instance";
  EXPECT_EQ(snapshot_differences(before, snapshot(own)), "");
  EXPECT_TRUE(program->running()) << session.program_err();
}

// While the first instance is still starting (held before its window), later launches with links
// hand over and end at once; the one instance then handles each of them, in the order they came.
// Each link goes to the window twice (the return-link event and the launch's own arguments), and the
// launches are handled one right after another, so a navigation cuts the one before it short and
// only the last page need reach the server. What the window receives for every launch is its
// requests to come forward (_NET_ACTIVE_WINDOW): the test counts those one more launch makes once
// the window is up, and the three launches made while it started must have made at least three
// times as many, or one of them was lost.
TEST(SingleInstance, LaunchesWhileTheFirstInstanceStartsHandOverAtOnceAndAreHandledInOrder) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  RootMessageWatch focus_requests(session.display(), "_NET_ACTIVE_WINDOW");
  BusPeer peer(session_bus_address(session));
  ASSERT_TRUE(peer.connected());
  std::unique_ptr<ChildProcess> first = start_held_first_instance(session, peer);
  ASSERT_TRUE(first);
  const auto claimed = Clock::now();

  for (int i = 1; i <= 3; ++i) {
    const std::string name = "launch-" + std::to_string(i);
    const auto start = Clock::now();
    std::optional<int> status = launch_again(session, {"quillmarsh://invoices/" + std::to_string(i)}, name);
    const auto ended = Clock::now() - start;
    EXPECT_TRUE(exited_with_zero(status))
        << name << "; stderr: " << read_file(session.output_dir() / (name + ".err"));
    EXPECT_LT(ended, 10s) << name << " did not hand over at once";
  }
  // All three ended while the first instance was still held before its window.
  EXPECT_TRUE(program_windows(session).empty());
  EXPECT_LT(Clock::now() - claimed, std::chrono::seconds(QM_E2E_SLOW_START_SECONDS))
      << "the launches did not all end while the first instance was held before its window";

  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 60s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();
  ASSERT_TRUE(
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.target() == "/invoices/3"; }, 30s))
      << "the last launch's link was not handled";
  std::this_thread::sleep_for(2s);  // a later navigation, were there one, has reached the server by now
  // The pages that reach the server come in the launches' order, and the window ends on the last one.
  std::vector<std::string> requests = page_requests(web_app);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "/invoices/3");
  std::string previous = "/invoices/0";
  for (const std::string& target : requests) {
    if (!target.starts_with("/invoices/")) continue;
    EXPECT_GE(target, previous) << "out of order: " << ::testing::PrintToString(requests);
    previous = target;
  }

  const std::size_t while_starting = focus_requests.count(*window);
  EXPECT_TRUE(exited_with_zero(launch_again(session, {"quillmarsh://invoices/42"}, "launch-4")));
  ASSERT_TRUE(
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.target() == "/invoices/42"; }, 30s))
      << "the launch after the start was not handled";
  std::this_thread::sleep_for(1s);  // its requests to come forward went out before its page's request
  const std::size_t per_launch = focus_requests.count(*window) - while_starting;
  std::cout << "[ figure ] " << while_starting << " requests to come forward while starting, " << per_launch
            << " for one launch afterwards\n";
  EXPECT_GE(per_launch, 1u);
  EXPECT_GE(while_starting, 3 * per_launch) << "a launch made while the first instance started was lost";
  EXPECT_EQ(program_windows(session), std::vector<std::string>{*window});
  EXPECT_TRUE(first->running()) << session.program_err();
}

// A caller that hands over a flood of links in one call (far more than any command line holds) gets
// its answer at once, and the next launch hands over at once too and has its link handled.
TEST(SingleInstance, AFloodOfLinksInOneCallHoldsUpNeitherTheCallNorTheNextLaunch) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();
  ASSERT_TRUE(web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/dashboard"; }, 30s));

  BusPeer peer(session_bus_address(session));
  ASSERT_TRUE(peer.connected());
  GVariantBuilder links;
  g_variant_builder_init(&links, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&links, "s", program_path().c_str());
  for (int i = 0; i < 300000; ++i) {
    g_variant_builder_add(&links, "s", ("quillmarsh://invoices/flood/" + std::to_string(i)).c_str());
  }
  auto start = Clock::now();
  std::string error;
  Variant reply = peer.call(kInstanceName, kInstancePath, "org.SingleInstance.DBus", "ExecuteCallback",
                            g_variant_new("(ass)", &links, "/"), 60s, &error);
  const auto answered = Clock::now() - start;
  EXPECT_TRUE(reply) << error;
  EXPECT_LT(answered, 10s);

  start = Clock::now();
  std::optional<int> status = launch_again(session, {"quillmarsh://invoices/42"}, "after-flood");
  const auto ended = Clock::now() - start;
  EXPECT_TRUE(exited_with_zero(status)) << "stderr: " << read_file(session.output_dir() / "after-flood.err");
  EXPECT_LT(ended, 20s);
  std::cout << "[ figure ] the flood's call was answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
            << " ms; the next launch ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()
            << " ms after it started\n";
  EXPECT_TRUE(
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.target() == "/invoices/42"; }, 20s))
      << "the next launch's link was not handled";
  EXPECT_EQ(program_windows(session), std::vector<std::string>{*window});
  EXPECT_TRUE(program->running()) << session.program_err();
}

// A launch that the running instance refuses because too many launches wait already (a flood of
// calls while it starts) ends with its message and status 1, as an expected refusal: no signal (an
// abort would leave a core dump and a crash report behind), and it never runs as a second instance on
// the same profile. The instance takes exactly 256 launches while it starts, and refuses the next.
TEST(SingleInstance, ALaunchRefusedBecauseTooManyWaitEndsWithAMessageAndNoSecondInstance) {
  FakeWebApp web_app;
  serve_dashboard(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  BusPeer peer(session_bus_address(session));
  ASSERT_TRUE(peer.connected());
  std::unique_ptr<ChildProcess> first = start_held_first_instance(session, peer);
  ASSERT_TRUE(first);
  const auto claimed = Clock::now();

  // Calls until the instance refuses one; each is answered at once.
  std::string error;
  int taken = 0;
  while (taken < 10000) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&args, "s", "/flood");
    if (!peer.call(kInstanceName, kInstancePath, "org.SingleInstance.DBus", "ExecuteCallback",
                   g_variant_new("(ass)", &args, "/"), 5s, &error)) {
      break;
    }
    ++taken;
  }
  EXPECT_NE(error.find("org.freedesktop.DBus.Error.LimitsExceeded"), std::string::npos)
      << taken << ": " << error;
  EXPECT_EQ(taken, 256);

  std::optional<int> status = launch_again(session, {"quillmarsh://invoices/1"}, "refused");
  ASSERT_TRUE(status) << "the refused launch still runs";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
      << "wait status " << *status << (WIFSIGNALED(*status) ? " (a signal)" : "");
  EXPECT_EQ(
      read_file(session.output_dir() / "refused.err"),
      "Quillmarsh is already running and has too many launches waiting; this one was not handed over\n");
  EXPECT_TRUE(program_windows(session).empty());
  EXPECT_LT(Clock::now() - claimed, std::chrono::seconds(QM_E2E_SLOW_START_SECONDS))
      << "the refusal did not come while the first instance was held before its window";

  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 60s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();
  std::this_thread::sleep_for(2s);  // a second window, were there one, would have come by now
  EXPECT_EQ(program_windows(session), std::vector<std::string>{*window});
  EXPECT_TRUE(first->running()) << session.program_err();
}

}  // namespace
}  // namespace qm::e2e
