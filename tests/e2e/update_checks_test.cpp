// Update checks end to end: a copy of the program in a folder of its own, the test build's update
// server on loopback, packages signed by the minisign tool, and the dialogs read and pressed through
// the accessibility tree as a user's assistive tool would.
//
// Every run first lets the background check pass (it comes a few seconds after start in the test
// build and finds the server refusing), so that the page's own check is the only one that sees what
// the test offers.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus_peer.h"
#include "dialog_reader.h"
#include "fake_tray_host.h"
#include "fake_update_server.h"
#include "harness.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdatesTitle = "Quillmarsh updates";
constexpr const char* kInstallFailed = "The update could not be installed. Try again later.";
constexpr const char* kReadyText =
    "Quillmarsh 1.0.3 is installed. Restart now to use it? Anything typed but not sent is kept by the web "
    "app's "
    "own drafts only.";

// The web app's dashboard: once the test says so, it calls check_for_updates and reports the answer.
CannedResponse checking_page() {
  return {200, "text/html; charset=utf-8",
          R"HTML(<!doctype html><meta charset="utf-8"><title>Quillmarsh</title>
<script>
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    while (!(await fetch("/proceed")).ok) await sleep(200);
    const answer = await window.__QUILLMARSH_IPC__.invoke("check_for_updates").then(
        (value) => ({ value: JSON.stringify(value) }), (error) => ({ error: String(error) }));
    await fetch("/report", { method: "POST", body: JSON.stringify(answer) });
  })();
</script>)HTML"};
}

// One run of the program copy with the web app, the update server and the session around it.
class UpdateRun {
 public:
  UpdateRun() : web_app_(kWebAppPort), session_(test_output_dir()) {
    web_app_.serve("/favicon.ico", {200, "image/x-icon", ""});
    web_app_.serve("/dashboard", checking_page());
    updates_.emplace();
    updates_->refuse();
  }

  DesktopSession& session() { return session_; }
  FakeWebApp& web_app() { return web_app_; }
  FakeUpdateServer& updates() { return *updates_; }
  ProgramCopy& copy() { return copy_; }
  ChildProcess* program() { return program_.get(); }
  void stop_update_server() { updates_.reset(); }

  // Starts the copy and waits for its window and for the background check to have passed.
  ::testing::AssertionResult start() {
    program_ = start_accessible(session_, copy_.path().string());
    if (!program_) return ::testing::AssertionFailure() << "the program did not start";
    if (!session_.wait_for_window("Quillmarsh", 60s)) {
      return ::testing::AssertionFailure() << "no window: " << session_.program_err();
    }
    if (!updates_->wait_for_manifest_requests(1, kFirstBackgroundCheck + 40s)) {
      return ::testing::AssertionFailure() << "the background check never asked for the manifest";
    }
    return ::testing::AssertionSuccess();
  }

  // Lets the page call check_for_updates, without waiting for the answer.
  void let_page_check() { web_app_.serve("/proceed", {200, "text/plain", "go"}); }

  // Lets the page call check_for_updates and answers what the call settled with.
  std::string page_check() {
    let_page_check();
    std::optional<std::string> report = web_app_.wait_for_report(60s);
    return report ? *report : "(no answer)";
  }

 private:
  FakeWebApp web_app_;
  std::optional<FakeUpdateServer> updates_;
  DesktopSession session_;
  ProgramCopy copy_;
  std::unique_ptr<ChildProcess> program_;
};

std::string package_of(const ProgramCopy& copy) { return copy.original() + "\nQM-PACKAGE 1.0.3\n"; }

// A build of the program that an earlier release shipped.
std::string old_build_of(const ProgramCopy& copy) { return copy.original() + "\nQM-PACKAGE 1.0.1\n"; }

// The names in `folder`, sorted.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The process that owns the single-instance name on the session bus, as its "uint32 <pid>" reply.
std::string single_instance_owner(DesktopSession& session) {
  CommandResult reply = run_command(
      {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
       "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:com.quillmarsh.desktop.SingleInstance"},
      session.environment(), 10s);
  const std::size_t at = reply.out.find("uint32 ");
  return at == std::string::npos ? "(no owner)" : reply.out.substr(at, reply.out.find('\n', at) - at);
}

std::string describe(const std::optional<ShownDialog>& dialog) {
  if (!dialog) return "(no dialog)";
  std::string text = dialog->title + ":";
  for (const auto& t : dialog->texts) text += " [" + t + "]";
  for (const auto& b : dialog->buttons) text += " <" + b + ">";
  return text;
}

// What becomes of the offered package: there is none to fetch, it is refused by its signature alone
// before it is fetched, or it is fetched and refused.
enum class Package { kNone, kRefusedUnfetched, kRefusedFetched };

struct PageCheckCase {
  const char* name;
  std::function<void(UpdateRun&)> offer;  // what the update server offers once the program runs
  const char* text;                       // of the one "Quillmarsh updates" dialog
  Package package;
};

// One page check against what the case offers: the page's answer, the dialog and, for a refused
// package, the executable byte for byte and nothing left beside it.
void expect_page_check(const PageCheckCase& c) {
  UpdateRun run;
  ASSERT_TRUE(run.start());
  c.offer(run);
  EXPECT_EQ(run.page_check(), R"({"value":"null"})");
  std::optional<ShownDialog> dialog = wait_for_dialog(run.session(), kUpdatesTitle, 60s);
  run.session().screenshot(std::string("dialog-") + c.name);
  ASSERT_TRUE(dialog) << "no \"" << kUpdatesTitle << "\" dialog";
  EXPECT_EQ(dialog->texts, std::vector<std::string>{c.text}) << describe(dialog);
  EXPECT_EQ(dialog->buttons.size(), 1u) << describe(dialog);
  // The dialog carries the program's mark, the main window's icon, not the toolkit's stock picture.
  std::optional<std::string> dialog_window = run.session().wait_for_window(kUpdatesTitle, 10s);
  std::optional<std::string> main_window = run.session().wait_for_window("Quillmarsh", 10s);
  ASSERT_TRUE(dialog_window && main_window);
  const std::string icon = run.session().window_property(*main_window, "_NET_WM_ICON");
  EXPECT_NE(icon.find("32 x 32"), std::string::npos) << "main window icon: " << icon;
  EXPECT_EQ(run.session().window_property(*dialog_window, "_NET_WM_ICON"), icon);
  if (c.package != Package::kNone) {
    if (c.package == Package::kRefusedFetched) {
      EXPECT_GE(run.updates().package_requests(), 1u);
    } else {
      EXPECT_EQ(run.updates().package_requests(), 0u);
    }
    EXPECT_TRUE(read_file(run.copy().path()) == run.copy().original()) << "the executable changed";
    EXPECT_EQ(folder_names(run.copy().folder()), std::vector<std::string>{"quillmarsh-e2e"});
  }
  EXPECT_TRUE(run.program()->running());
}

TEST(UpdateChecks, PageCheckReportsEachOutcomeAndAnswersNull) {
  const PageCheckCase cases[] = {
      {"no newer version", [](UpdateRun& run) { run.updates().offer_nothing_new(); },
       "Quillmarsh 1.0.2 is the latest version.", Package::kNone},
      {"server down", [](UpdateRun& run) { run.stop_update_server(); },
       "Could not check for updates. Check the internet connection and try again.", Package::kNone},
      {"bad signature",
       [](UpdateRun& run) {
         const std::string package = package_of(run.copy());
         run.updates().offer("1.0.3", package, sign_package(package, "quillmarsh 1.0.3", SigningKey::kOther));
       },
       kInstallFailed, Package::kRefusedUnfetched},
      {"package not the one signed",
       [](UpdateRun& run) {
         run.updates().offer("1.0.3", package_of(run.copy()), sign_package(old_build_of(run.copy())));
       },
       kInstallFailed, Package::kRefusedFetched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_page_check(c);
  }
}

// The release key's own signatures, but their trusted comments do not name the version on offer.
TEST(UpdateChecks, ASignatureThatNamesAnotherVersionInstallsNothing) {
  const PageCheckCase cases[] = {
      {"old build offered as 9.9.9",
       [](UpdateRun& run) {
         const std::string old_build = old_build_of(run.copy());
         run.updates().offer("9.9.9", old_build, sign_package(old_build, "quillmarsh 1.0.1"));
       },
       kInstallFailed, Package::kRefusedUnfetched},
      {"minisign's default comment",
       [](UpdateRun& run) {
         const std::string package = package_of(run.copy());
         run.updates().offer("1.0.3", package, sign_package(package, std::nullopt));
       },
       kInstallFailed, Package::kRefusedUnfetched},
      {"pre-release signed, release offered",
       [](UpdateRun& run) {
         const std::string package = package_of(run.copy());
         run.updates().offer("1.0.3", package, sign_package(package, "quillmarsh 1.0.3-rc.1"));
       },
       kInstallFailed, Package::kRefusedUnfetched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_page_check(c);
  }
}

TEST(UpdateChecks, ASignedUpdateIsInstalledAndLaterKeepsTheProgramRunning) {
  UpdateRun run;
  ASSERT_TRUE(run.start());
  const std::string package = package_of(run.copy());
  run.updates().offer("1.0.3", package, sign_package(package));
  EXPECT_EQ(run.page_check(), R"({"value":"null"})");

  std::optional<ShownDialog> prompt = wait_for_dialog(run.session(), "Update ready", 60s);
  run.session().screenshot("update-ready");
  ASSERT_TRUE(prompt) << "no \"Update ready\" prompt";
  EXPECT_EQ(prompt->texts, std::vector<std::string>{kReadyText});
  std::vector<std::string> buttons = prompt->buttons;
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(buttons, (std::vector<std::string>{"Later", "Restart now"}));
  EXPECT_TRUE(read_file(run.copy().path()) == package) << "the executable is not the package";
  struct stat status {};
  ASSERT_EQ(::stat(run.copy().path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  EXPECT_EQ(folder_names(run.copy().folder()), std::vector<std::string>{"quillmarsh-e2e"});

  ASSERT_TRUE(press_dialog_button(run.session(), kReadyText, "Later"));
  EXPECT_TRUE(wait_until(15s, [&] { return shown_dialogs(run.session()).empty(); })) << "the prompt stayed";
  // The program goes on, still the process that was started, from the file it started from.
  EXPECT_FALSE(run.program()->wait(3s).has_value()) << "the program ended";
  EXPECT_TRUE(run.session().wait_for_window("Quillmarsh", 5s));
}

TEST(UpdateChecks, RestartNowRunsTheNewFile) {
  UpdateRun run;
  ASSERT_TRUE(run.start());
  const std::string package = package_of(run.copy());
  run.updates().offer("1.0.3", package, sign_package(package));
  EXPECT_EQ(run.page_check(), R"({"value":"null"})");
  ASSERT_TRUE(wait_for_dialog(run.session(), "Update ready", 60s));

  std::optional<std::string> window = run.session().wait_for_window("Quillmarsh", 5s);
  ASSERT_TRUE(window);
  std::optional<std::array<int, 4>> before = run.session().window_geometry(*window);
  ASSERT_TRUE(before);
  const fs::path state_file = run.session().home() / ".config/com.quillmarsh.desktop/.window-state.json";
  const pid_t pid = run.program()->pid();
  const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
  ASSERT_TRUE(read_file(exe) == run.copy().original()) << "the running file is not the one that was started";
  const std::string owner = "uint32 " + std::to_string(pid);
  ASSERT_EQ(single_instance_owner(run.session()), owner);

  ASSERT_TRUE(press_dialog_button(run.session(), kReadyText, "Restart now"));
  // The restart replaces the process image in place: the same process now runs the new file.
  EXPECT_TRUE(wait_until(30s, [&] { return read_file(exe) == package; })) << "the new file does not run";
  // The old instance saved its window state on the way out, and released its single-instance name in
  // time: otherwise the new one would have handed its command line over and ended.
  EXPECT_TRUE(fs::exists(state_file)) << state_file;
  std::optional<std::string> new_window = run.session().wait_for_window("Quillmarsh", 60s);
  EXPECT_TRUE(new_window) << read_file(run.session().output_dir() / "program.err");
  EXPECT_FALSE(run.program()->wait(5s).has_value()) << "the restarted program ended";
  EXPECT_TRUE(wait_until(15s, [&] { return single_instance_owner(run.session()) == owner; }))
      << "the restarted program does not hold the single-instance name: "
      << single_instance_owner(run.session());
  run.session().screenshot("restarted");
  if (new_window) {
    std::optional<std::array<int, 4>> after = run.session().window_geometry(*new_window);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before) << "the window state was not kept across the restart";
  }
}

TEST(UpdateChecks, TheTraysItemRunsTheSameCheck) {
  UpdateRun run;
  FakeTrayHost tray(session_bus_address(run.session()));
  ASSERT_TRUE(tray.connected());
  ASSERT_TRUE(run.start());
  run.updates().offer_nothing_new();
  ASSERT_TRUE(tray.wait_for_registration(1, 30s)) << "the tray item never registered";
  std::optional<TrayMenuEntry> item = tray.menu_entry("Check for updates");
  ASSERT_TRUE(item) << "no \"Check for updates\" in the tray menu";
  const std::size_t before = run.updates().manifest_requests();
  ASSERT_TRUE(tray.click_menu_entry(item->id));
  std::optional<ShownDialog> dialog = wait_for_dialog(run.session(), kUpdatesTitle, 60s);
  ASSERT_TRUE(dialog) << "no \"" << kUpdatesTitle << "\" dialog after the tray's item";
  EXPECT_EQ(dialog->texts, std::vector<std::string>{"Quillmarsh 1.0.2 is the latest version."});
  EXPECT_EQ(run.updates().manifest_requests(), before + 1);
  // The page asked for nothing: the check was the tray's.
  EXPECT_FALSE(run.web_app().wait_for_report(1s));
}

// SIGTERM (a logout, a service manager) while a package is on its way: the program ends as usual,
// and the partial package goes with it.
TEST(UpdateChecks, AnExitDuringTheDownloadLeavesNoPackageBehind) {
  UpdateRun run;
  ASSERT_TRUE(run.start());
  // Large enough that the slow transfer takes far longer than the test waits.
  std::string package = package_of(run.copy());
  package.resize(std::max<std::size_t>(package.size(), 16 * 1024 * 1024), '\0');
  run.updates().offer_slowly("1.0.3", package, sign_package(package));
  run.let_page_check();
  ASSERT_TRUE(wait_until(60s, [&] { return run.updates().package_requests() >= 1; }))
      << "the package was never asked for";
  const auto asked = Clock::now();
  const fs::path folder = run.copy().folder();
  ASSERT_TRUE(wait_until(30s, [&] { return folder_names(folder).size() == 2; }))
      << "no package file beside the executable";
  std::this_thread::sleep_for(2s - (Clock::now() - asked));
  ASSERT_EQ(folder_names(folder).size(), 2u) << "the transfer ended before the signal";

  ASSERT_EQ(::kill(run.program()->pid(), SIGTERM), 0);
  std::optional<int> status = run.program()->wait(30s);
  ASSERT_TRUE(status) << "the program did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"quillmarsh-e2e"});
  EXPECT_TRUE(read_file(run.copy().path()) == run.copy().original()) << "the executable changed";
}

// What an earlier run could not clean up (it was killed mid-download) goes at the next start; nothing
// else beside the executable does, and a later launch, which only hands over, removes nothing.
TEST(UpdateChecks, AStartRemovesLeftoverPackagesAndALaterLaunchTouchesNothing) {
  UpdateRun run;
  const fs::path folder = run.copy().folder();
  const fs::path elsewhere = run.session().home() / "kept";
  std::ofstream(elsewhere) << "not a package";
  std::ofstream(folder / ".quillmarsh-e2e.update-Zq81xT") << "half a package";
  fs::create_symlink(elsewhere, folder / ".quillmarsh-e2e.update-Link00");
  std::ofstream(folder / ".quillmarsh-e2e.update-Short") << "not a name mkstemp makes";
  ASSERT_TRUE(run.start());

  EXPECT_TRUE(wait_until(30s, [&] { return !fs::exists(folder / ".quillmarsh-e2e.update-Zq81xT"); }))
      << "the leftover package is still there";
  const std::vector<std::string> kept = {".quillmarsh-e2e.update-Link00", ".quillmarsh-e2e.update-Short",
                                         "quillmarsh-e2e"};
  EXPECT_EQ(folder_names(folder), kept);
  EXPECT_EQ(read_file(elsewhere), "not a package");

  std::ofstream(folder / ".quillmarsh-e2e.update-Later1") << "left while the first instance runs";
  std::unique_ptr<ChildProcess> later =
      start_accessible(run.session(), run.copy().path().string(), {}, "later-launch");
  ASSERT_TRUE(later);
  std::optional<int> status = later->wait(60s);
  ASSERT_TRUE(status) << "the later launch did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(fs::exists(folder / ".quillmarsh-e2e.update-Later1")) << "the later launch removed a file";
  EXPECT_TRUE(run.program()->running());
}

TEST(UpdateChecks, ABackgroundCheckThatFindsNothingShowsNoDialog) {
  UpdateRun run;
  run.updates().offer_nothing_new();
  ASSERT_TRUE(run.start());
  // Some seconds for a dialog to appear, had the check posted one.
  EXPECT_FALSE(run.session().wait_for_window(kUpdatesTitle, 5s));
  EXPECT_TRUE(shown_dialogs(run.session()).empty());
  EXPECT_EQ(run.updates().package_requests(), 0u);
}

}  // namespace
}  // namespace qm::e2e
