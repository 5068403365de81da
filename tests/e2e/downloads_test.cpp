// Downloads end to end: a link on the web app's page, clicked as a user clicks it, saves the server's
// bytes into the download folder that the session's user-dirs.dirs names, under a clean name that
// never replaces a file, and each download ends with one notice on the session's notification server.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "bus_peer.h"
#include "download_server.h"
#include "fake_notification_daemon.h"
#include "fake_tray_host.h"
#include "harness.h"

namespace qm::e2e {
namespace {

namespace fs = std::filesystem;

// Bytes no text conversion leaves alone: every byte value, twice.
std::string binary_body() {
  std::string body;
  for (int round = 0; round < 2; ++round) {
    for (int byte = 0; byte < 256; ++byte) body += static_cast<char>(byte);
  }
  return body;
}

DownloadResponse attachment(const std::string& filename, std::string body) {
  DownloadResponse response;
  response.headers = {{"Content-Disposition", "attachment; filename=\"" + filename + "\""}};
  response.body = std::move(body);
  return response;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// The program on the web app's dashboard, a page that is one big link to `link` and that asks for
// /ready once it has loaded. The session's user-dirs.dirs holds `user_dirs`.
class DownloadScenario {
 public:
  DownloadScenario(const std::string& link, const std::string& user_dirs)
      : session_(test_output_dir()), notices_(session_bus_address(session_)) {
    server_.serve("/favicon.ico", {"image/x-icon", {}, "", {}, {}});
    server_.serve("/ready", {"text/plain", {}, "ok", {}, {}});
    server_.serve("/dashboard", {"text/html; charset=utf-8",
                                 {},
                                 "<!doctype html><title>Quillmarsh</title><body style=\"margin:0\">"
                                 "<a href=\"" +
                                     link +
                                     "\" style=\"display:block;width:100vw;height:100vh\">Download</a>"
                                     "<script>addEventListener('load', () => fetch('/ready'));</script>",
                                 {},
                                 {}});
    write_user_dirs(user_dirs);
  }

  DesktopSession& session() { return session_; }
  DownloadServer& server() { return server_; }
  const fs::path& home() const { return session_.home(); }

  void write_user_dirs(const std::string& text) { std::ofstream(home() / ".config/user-dirs.dirs") << text; }

  // Starts the program and waits for the dashboard to be ready (again, when it ran before).
  ::testing::AssertionResult start() {
    if (session_.display().empty() || !server_.listening())
      return ::testing::AssertionFailure() << "no session";
    const std::size_t ready = server_.requests_for("/ready");
    program_ = session_.start_program();
    if (!program_) return ::testing::AssertionFailure() << "the program did not start";
    std::optional<std::string> window = session_.wait_for_window("Quillmarsh", 30s);
    if (!window)
      return ::testing::AssertionFailure() << "no main window within 30 s; stderr: " << stderr_text();
    window_ = *window;
    if (!server_.wait_for_requests("/ready", ready + 1, 45s)) {
      return ::testing::AssertionFailure() << "the dashboard never became ready; stderr: " << stderr_text();
    }
    return ::testing::AssertionSuccess();
  }

  // Clicks the page's link and waits until the server has been asked for `path` once more.
  ::testing::AssertionResult click_link(const std::string& path) {
    const std::size_t before = server_.requests_for(path);
    CommandResult click =
        run_command({"xdotool", "mousemove", "--window", window_, "640", "410", "click", "1"},
                    session_.environment(), 10s);
    if (click.status != 0) return ::testing::AssertionFailure() << "xdotool: " << click.out;
    if (!server_.wait_for_requests(path, before + 1, 20s)) {
      return ::testing::AssertionFailure() << "the click did not request " << path;
    }
    return ::testing::AssertionSuccess();
  }

  // The `number`th notice (from 1) once it has come.
  std::optional<ReceivedNotification> wait_for_notice(std::size_t number) {
    if (!notices_.wait_for_count(number, 60s)) return std::nullopt;
    return notices_.notifications()[number - 1];
  }
  // Whether no notice beyond the first `count` comes within two seconds.
  bool no_more_notices(std::size_t count) { return notices_.stays_at_most(count, 2s); }

  std::string stderr_text() const { return session_.program_err(); }
  bool running() { return program_ && program_->running(); }
  ChildProcess& program() { return *program_; }

 private:
  DesktopSession session_;
  FakeNotificationDaemon notices_;
  DownloadServer server_{kWebAppPort};
  std::unique_ptr<ChildProcess> program_;
  std::string window_;
};

const char* const kFailed = "The file could not be saved. Try again.";

// Asserts on the summary and body of a notice that may not have come.
::testing::AssertionResult is_notice(const std::optional<ReceivedNotification>& notice,
                                     const std::string& title, const std::string& body) {
  if (!notice) return ::testing::AssertionFailure() << "no notice within 60 s";
  if (notice->summary != title || notice->body != body) {
    return ::testing::AssertionFailure()
           << "notice \"" << notice->summary << "\": \"" << notice->body << "\"";
  }
  return ::testing::AssertionSuccess();
}

TEST(Downloads, LandInTheDownloadFolderUnderACleanNameAndNeverReplaceAFile) {
  DownloadScenario scenario("/files/q3", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = scenario.home() / "Incoming";
  fs::create_directories(folder);
  const std::string bytes = binary_body();
  scenario.server().serve("/files/q3", attachment("q3:report?.pdf", bytes));
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link("/files/q3"));
  ASSERT_TRUE(is_notice(scenario.wait_for_notice(1), "Download complete",
                        "q3_report_.pdf is in your Downloads folder."))
      << "files: " << testing::PrintToString(names_in(folder)) << "; stderr: " << scenario.stderr_text();
  EXPECT_EQ(read_file(folder / "q3_report_.pdf"), bytes);

  // The same download again gets the next free name; the first file stays as it was.
  ASSERT_TRUE(scenario.click_link("/files/q3"));
  ASSERT_TRUE(is_notice(scenario.wait_for_notice(2), "Download complete",
                        "q3_report_ (2).pdf is in your Downloads folder."))
      << "files: " << testing::PrintToString(names_in(folder));
  EXPECT_EQ(read_file(folder / "q3_report_ (2).pdf"), bytes);
  EXPECT_EQ(read_file(folder / "q3_report_.pdf"), bytes);
  EXPECT_TRUE(scenario.no_more_notices(2));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"q3_report_.pdf", "q3_report_ (2).pdf"}));
  // Nothing went to the default Downloads folder of the session.
  EXPECT_TRUE(names_in(scenario.home() / "Downloads").empty());
  EXPECT_TRUE(scenario.running()) << scenario.stderr_text();
}

TEST(Downloads, ALongNonAsciiNameIsCutToFitTheFileSystem) {
  // 180 characters of three bytes each: 540 bytes, more than a file system takes in one name.
  const std::string digits = "一二三四五六七八九十";
  std::string long_name;
  for (int i = 0; i < 18; ++i) long_name += digits;
  // Whole characters within 238 bytes: the first 79.
  const std::string cut = long_name.substr(0, 79 * 3);
  DownloadScenario scenario("/files/long", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = scenario.home() / "Incoming";
  fs::create_directories(folder);
  const std::string bytes = binary_body();
  scenario.server().serve("/files/long", attachment(long_name, bytes));
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link("/files/long"));
  ASSERT_TRUE(
      is_notice(scenario.wait_for_notice(1), "Download complete", cut + " is in your Downloads folder."))
      << "files: " << testing::PrintToString(names_in(folder)) << "; stderr: " << scenario.stderr_text();
  EXPECT_EQ(read_file(folder / cut), bytes);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{cut}));
}

TEST(Downloads, WithoutADownloadFolderEntryLandInTheHomeFolder) {
  DownloadScenario scenario("/files/notes", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  scenario.server().serve("/files/notes", attachment("  ..notes.txt  ", "first line\nsecond line\n"));
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link("/files/notes"));
  // The notice names the Downloads folder whichever folder it was.
  ASSERT_TRUE(
      is_notice(scenario.wait_for_notice(1), "Download complete", "notes.txt is in your Downloads folder."))
      << "home: " << testing::PrintToString(names_in(scenario.home()))
      << "; stderr: " << scenario.stderr_text();
  EXPECT_EQ(read_file(scenario.home() / "notes.txt"), "first line\nsecond line\n");
  EXPECT_TRUE(names_in(scenario.home() / "Downloads").empty());
}

TEST(Downloads, AFailedDownloadLeavesNoFileUnderItsName) {
  // The download folder is looked up for each download: first one that does not exist.
  DownloadScenario scenario("/files/cut", "XDG_DOWNLOAD_DIR=\"$HOME/Missing\"\n");
  DownloadResponse cut = attachment("partial.bin", "");
  cut.generated_length = 8 << 20;
  cut.cut_after = 1 << 20;
  scenario.server().serve("/files/cut", cut);
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link("/files/cut"));
  EXPECT_TRUE(is_notice(scenario.wait_for_notice(1), "Download failed", kFailed)) << scenario.stderr_text();
  // The folder is not created for it.
  EXPECT_FALSE(fs::exists(scenario.home() / "Missing"));

  // Then one that exists, where the server closes the connection after 1 of 8 MiB.
  const fs::path folder = scenario.home() / "Incoming";
  fs::create_directories(folder);
  scenario.write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  ASSERT_TRUE(scenario.click_link("/files/cut"));
  EXPECT_TRUE(is_notice(scenario.wait_for_notice(2), "Download failed", kFailed)) << scenario.stderr_text();
  EXPECT_TRUE(names_in(folder).empty()) << testing::PrintToString(names_in(folder));

  // And one whose connection is reset midway.
  cut.reset = true;
  scenario.server().serve("/files/cut", cut);
  ASSERT_TRUE(scenario.click_link("/files/cut"));
  EXPECT_TRUE(is_notice(scenario.wait_for_notice(3), "Download failed", kFailed)) << scenario.stderr_text();
  EXPECT_TRUE(names_in(folder).empty()) << testing::PrintToString(names_in(folder));
  EXPECT_TRUE(scenario.no_more_notices(3));
  EXPECT_TRUE(scenario.running()) << scenario.stderr_text();
}

TEST(Downloads, WhenEveryNumberedNameIsTakenTheDownloadFailsAndTheFileStays) {
  DownloadScenario scenario("/files/report", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = scenario.home() / "Incoming";
  fs::create_directories(folder);
  std::ofstream(folder / "report.pdf") << "the user's own report";
  for (int n = 2; n <= 999; ++n) std::ofstream(folder / ("report (" + std::to_string(n) + ").pdf")) << n;
  scenario.server().serve("/files/report", attachment("report.pdf", binary_body()));
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link("/files/report"));
  EXPECT_TRUE(is_notice(scenario.wait_for_notice(1), "Download failed", kFailed)) << scenario.stderr_text();
  EXPECT_EQ(read_file(folder / "report.pdf"), "the user's own report");
  EXPECT_EQ(read_file(folder / "report (999).pdf"), "999");
  EXPECT_EQ(names_in(folder).size(), 999u);
  EXPECT_TRUE(scenario.running()) << scenario.stderr_text();
}

// Whatever is at a name, or at "<name>.wkdownload" where a WebKit browser keeps a download in
// progress, takes the name: the download goes to the next number, and what was there stays exactly
// as it was. No link is written through, no file is moved aside.
TEST(Downloads, AnythingAtANameOrItsPartialNameTakesItAndStaysAsItWas) {
  DownloadScenario scenario("/files/planted", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = scenario.home() / "Incoming";
  const fs::path outside = scenario.home() / "Private";
  fs::create_directories(folder);
  fs::create_directories(outside);
  std::ofstream(outside / "notes.txt") << "the user's private notes";
  fs::create_symlink(outside / "notes.txt", folder / "linked.pdf.wkdownload");
  std::ofstream(folder / "kept.pdf.wkdownload") << "half of another browser's download";
  fs::create_symlink(outside / "nowhere.pdf", folder / "dangling.pdf");
  ASSERT_TRUE(scenario.start());

  struct Case {
    std::string name;
    std::string saved_as;
  };
  const Case cases[] = {
      {"linked.pdf", "linked (2).pdf"},
      {"kept.pdf", "kept (2).pdf"},
      {"dangling.pdf", "dangling (2).pdf"},
  };
  std::size_t notices = 0;
  for (const Case& c : cases) {
    const std::string bytes = binary_body() + c.name;
    scenario.server().serve("/files/planted", attachment(c.name, bytes));
    ASSERT_TRUE(scenario.click_link("/files/planted")) << c.name;
    ASSERT_TRUE(is_notice(scenario.wait_for_notice(++notices), "Download complete",
                          c.saved_as + " is in your Downloads folder."))
        << "files: " << testing::PrintToString(names_in(folder)) << "; stderr: " << scenario.stderr_text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.saved_as))) << c.saved_as;
    EXPECT_EQ(read_file(folder / c.saved_as), bytes) << c.saved_as;
  }
  EXPECT_TRUE(scenario.no_more_notices(notices));

  EXPECT_EQ(read_file(outside / "notes.txt"), "the user's private notes");
  EXPECT_EQ(names_in(outside), (std::set<std::string>{"notes.txt"}));
  ASSERT_TRUE(fs::is_symlink(folder / "linked.pdf.wkdownload"));
  EXPECT_EQ(fs::read_symlink(folder / "linked.pdf.wkdownload"), outside / "notes.txt");
  EXPECT_EQ(read_file(folder / "kept.pdf.wkdownload"), "half of another browser's download");
  ASSERT_TRUE(fs::is_symlink(folder / "dangling.pdf"));
  EXPECT_EQ(fs::read_symlink(folder / "dangling.pdf"), outside / "nowhere.pdf");
  // Nothing else is left beside them: no backup of a partial file, no folder the download ran in.
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"linked.pdf.wkdownload", "linked (2).pdf", "kept.pdf.wkdownload",
                                   "kept (2).pdf", "dangling.pdf", "dangling (2).pdf"}));
  EXPECT_TRUE(scenario.running()) << scenario.stderr_text();
}

// A link planted at "<name>.wkdownload" while the download of <name> runs is never used: the
// transfer is written elsewhere and then takes its name, and the link and its target stay as they were.
TEST(Downloads, ALinkPlantedBesideARunningDownloadIsLeftAlone) {
  DownloadScenario scenario("/files/large", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = scenario.home() / "Incoming";
  const fs::path outside = scenario.home() / "Private";
  fs::create_directories(folder);
  fs::create_directories(outside);
  std::ofstream(outside / "notes.txt") << "the user's private notes";
  constexpr std::uint64_t kLength = 4 << 20;
  DownloadResponse held = attachment("large.bin", "");
  held.generated_length = kLength;
  held.hold_after = 1 << 20;
  scenario.server().serve("/files/large", held);
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link("/files/large"));
  // The name is held while the server waits in the middle of the body.
  ASSERT_TRUE(wait_until(30s,
                         [&] {
                           return scenario.server().holding() &&
                                  fs::is_regular_file(fs::symlink_status(folder / "large.bin"));
                         }))
      << "files: " << testing::PrintToString(names_in(folder));
  std::error_code none_there;
  fs::remove(folder / "large.bin.wkdownload", none_there);
  fs::create_symlink(outside / "notes.txt", folder / "large.bin.wkdownload");
  scenario.server().release_held();

  ASSERT_TRUE(
      is_notice(scenario.wait_for_notice(1), "Download complete", "large.bin is in your Downloads folder."))
      << "files: " << testing::PrintToString(names_in(folder)) << "; stderr: " << scenario.stderr_text();
  std::string expected(kLength, '\0');
  for (std::uint64_t i = 0; i < kLength; ++i) expected[i] = pattern_byte(i);
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "large.bin")));
  EXPECT_TRUE(read_file(folder / "large.bin") == expected);
  EXPECT_EQ(read_file(outside / "notes.txt"), "the user's private notes");
  ASSERT_TRUE(fs::is_symlink(folder / "large.bin.wkdownload"));
  EXPECT_EQ(fs::read_symlink(folder / "large.bin.wkdownload"), outside / "notes.txt");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"large.bin", "large.bin.wkdownload"}));
  EXPECT_TRUE(scenario.no_more_notices(1));
}

// The download folder of the scenarios below, with the user's own things that no clean-up may touch:
// a file, an empty file, and a folder named like the program's private folders that holds a file.
const std::set<std::string> kUsersOwn = {"notes.txt", "empty.txt", ".quillmarsh-download-Mine00"};

fs::path folder_with_users_own(DownloadScenario& scenario) {
  const fs::path folder = scenario.home() / "Incoming";
  fs::create_directories(folder / ".quillmarsh-download-Mine00");
  std::ofstream(folder / "notes.txt") << "the user's notes";
  std::ofstream(folder / "empty.txt");
  std::ofstream(folder / ".quillmarsh-download-Mine00" / "kept.txt") << "the user's own";
  return folder;
}

::testing::AssertionResult users_own_untouched(const fs::path& folder) {
  if (read_file(folder / "notes.txt") != "the user's notes" || !fs::is_regular_file(folder / "empty.txt") ||
      fs::file_size(folder / "empty.txt") != 0 ||
      read_file(folder / ".quillmarsh-download-Mine00" / "kept.txt") != "the user's own" ||
      names_in(folder / ".quillmarsh-download-Mine00") != std::set<std::string>{"kept.txt"}) {
    return ::testing::AssertionFailure() << "the user's own files changed";
  }
  return ::testing::AssertionSuccess();
}

// A download whose server waits after the first MiB of 4, clicked and running: its name is claimed
// and its private folder is there.
::testing::AssertionResult start_held_download(DownloadScenario& scenario, const fs::path& folder) {
  DownloadResponse held = attachment("held.bin", "");
  held.generated_length = 4 << 20;
  held.hold_after = 1 << 20;
  scenario.server().serve("/files/held", held);
  if (auto clicked = scenario.click_link("/files/held"); !clicked) return clicked;
  const std::size_t expected = kUsersOwn.size() + 2;  // the claim and the private folder
  if (!wait_until(30s, [&] {
        return scenario.server().holding() && fs::is_regular_file(fs::symlink_status(folder / "held.bin")) &&
               names_in(folder).size() == expected;
      })) {
    return ::testing::AssertionFailure()
           << "no download running; files: " << testing::PrintToString(names_in(folder));
  }
  return ::testing::AssertionSuccess();
}

// The program ends in the middle of a download, as the session ends it or as the user quits from
// the tray: nothing is left under the download's name, and no private folder.
TEST(Downloads, EndingTheProgramMidDownloadLeavesNothingBehind) {
  enum class Ending { kSigterm, kTrayQuit };
  for (const Ending ending : {Ending::kSigterm, Ending::kTrayQuit}) {
    SCOPED_TRACE(ending == Ending::kSigterm ? "SIGTERM" : "Quit Quillmarsh");
    DownloadScenario scenario("/files/held", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    FakeTrayHost tray(session_bus_address(scenario.session()));
    const fs::path folder = folder_with_users_own(scenario);
    ASSERT_TRUE(scenario.start());
    ASSERT_TRUE(tray.wait_for_registration(1, 20s)) << scenario.stderr_text();
    ASSERT_TRUE(start_held_download(scenario, folder));

    if (ending == Ending::kSigterm) {
      ASSERT_EQ(::kill(scenario.program().pid(), SIGTERM), 0);
    } else {
      std::optional<TrayMenuEntry> quit = tray.menu_entry("Quit Quillmarsh");
      ASSERT_TRUE(quit);
      ASSERT_TRUE(tray.click_menu_entry(quit->id));
    }
    const std::optional<int> status = scenario.program().wait(20s);
    ASSERT_TRUE(status) << "the program still runs 20 s later";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "; " << scenario.stderr_text();
    EXPECT_EQ(names_in(folder), kUsersOwn);
    EXPECT_TRUE(users_own_untouched(folder));
  }
}

// A program killed in the middle of a download cannot clean up: the next start does, and touches
// nothing of the user's.
TEST(Downloads, TheStartAfterAKilledDownloadRemovesWhatItLeft) {
  DownloadScenario scenario("/files/held", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = folder_with_users_own(scenario);
  ASSERT_TRUE(scenario.start());
  ASSERT_TRUE(start_held_download(scenario, folder));
  ASSERT_EQ(::kill(scenario.program().pid(), SIGKILL), 0);
  ASSERT_TRUE(scenario.program().wait(20s));
  scenario.server().release_held();
  // The claim and the private folder stayed.
  EXPECT_EQ(names_in(folder).size(), kUsersOwn.size() + 2) << testing::PrintToString(names_in(folder));

  ASSERT_TRUE(scenario.start());
  EXPECT_TRUE(wait_until(20s, [&] { return names_in(folder) == kUsersOwn; }))
      << testing::PrintToString(names_in(folder));
  EXPECT_TRUE(users_own_untouched(folder));
  // The name is free again: the same download gets it, not a numbered one.
  scenario.server().serve("/files/held", attachment("held.bin", "the whole file"));
  ASSERT_TRUE(scenario.click_link("/files/held"));
  EXPECT_TRUE(
      is_notice(scenario.wait_for_notice(1), "Download complete", "held.bin is in your Downloads folder."))
      << testing::PrintToString(names_in(folder));
  EXPECT_EQ(read_file(folder / "held.bin"), "the whole file");
  EXPECT_TRUE(scenario.running()) << scenario.stderr_text();
}

// A document the window cannot show, served without "Content-Disposition: attachment" as many export
// links are, is saved like any download, from the one response the click asked for. An error status
// or an empty answer of such a type is not the file, and leaves no file and no notice.
TEST(Downloads, ADocumentTheWindowCannotShowIsSavedAsADownload) {
  const std::string path = "/exports/invoices-2026.zip";
  DownloadScenario scenario(path, "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fs::path folder = scenario.home() / "Incoming";
  fs::create_directories(folder);
  DownloadResponse zip;
  zip.content_type = "application/zip";
  zip.body = "PK\x05\x06" + std::string(18, '\0');
  scenario.server().serve(path, zip);
  ASSERT_TRUE(scenario.start());

  ASSERT_TRUE(scenario.click_link(path));
  ASSERT_TRUE(is_notice(scenario.wait_for_notice(1), "Download complete",
                        "invoices-2026.zip is in your Downloads folder."))
      << "files: " << testing::PrintToString(names_in(folder)) << "; stderr: " << scenario.stderr_text();
  EXPECT_EQ(read_file(folder / "invoices-2026.zip"), zip.body);
  EXPECT_EQ(scenario.server().requests_for(path), 1u);

  // The same link served as plain bytes; the page stayed, so the link is there to click again.
  DownloadResponse bytes;
  bytes.body = binary_body();
  scenario.server().serve(path, bytes);
  ASSERT_TRUE(scenario.click_link(path));
  ASSERT_TRUE(is_notice(scenario.wait_for_notice(2), "Download complete",
                        "invoices-2026 (2).zip is in your Downloads folder."))
      << "files: " << testing::PrintToString(names_in(folder));
  EXPECT_EQ(read_file(folder / "invoices-2026 (2).zip"), bytes.body);

  DownloadResponse failed;
  failed.status = 500;
  failed.reason = "Internal Server Error";
  failed.body = "the export failed";
  DownloadResponse empty;
  for (const DownloadResponse& response : {failed, empty}) {
    scenario.server().serve(path, response);
    ASSERT_TRUE(scenario.click_link(path)) << response.status;
    EXPECT_TRUE(scenario.no_more_notices(2)) << response.status << " " << response.body;
  }
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"invoices-2026.zip", "invoices-2026 (2).zip"}));
  EXPECT_TRUE(scenario.running()) << scenario.stderr_text();
}

}  // namespace
}  // namespace qm::e2e
