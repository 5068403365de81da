// The program's desktop entries: the window belongs to the entry that docks and the launcher badge
// name, both entries the program writes are valid, and nothing in their place can hang its start.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "fake_tray_host.h"
#include "harness.h"

namespace qm::e2e {
namespace {

constexpr const char* kDesktopId = "com.quillmarsh.desktop.desktop";

std::filesystem::path application_entry(const DesktopSession& session) {
  return session.home() / ".local/share/applications" / kDesktopId;
}

std::filesystem::path autostart_entry(const DesktopSession& session) {
  return session.home() / ".config/autostart" / kDesktopId;
}

void serve_welcome_probe(FakeWebApp& web_app) {
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8", "<!doctype html><title>Quillmarsh</title>"});
}

bool is_file_type(const std::filesystem::path& path, mode_t type) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == type;
}

TEST(DesktopEntries, TheWindowBelongsToItsEntryAndBothEntriesAreValid) {
  FakeWebApp web_app;
  serve_welcome_probe(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();

  // Both parts of the window's class are the application identifier: the entry's file name without
  // ".desktop", and the entry's StartupWMClass.
  EXPECT_EQ(session.window_property(*window, "WM_CLASS"),
            "\"com.quillmarsh.desktop\", \"com.quillmarsh.desktop\"");
  ASSERT_TRUE(wait_until(20s, [&] { return is_file_type(application_entry(session), S_IFREG); }));
  const std::string entry = read_file(application_entry(session));
  EXPECT_NE(entry.find("\nStartupWMClass=com.quillmarsh.desktop\n"), std::string::npos) << entry;

  ASSERT_TRUE(choose_tray_menu_entry(session, "Start when I sign in to this computer"));
  ASSERT_TRUE(wait_until(20s, [&] { return is_file_type(autostart_entry(session), S_IFREG); }))
      << "start at sign-in wrote no entry";

  // The validator prints every error, warning and hint it has; it has none.
  for (const std::filesystem::path& file : {application_entry(session), autostart_entry(session)}) {
    CommandResult validated =
        run_command({"desktop-file-validate", file.string()}, session.environment(), 20s);
    EXPECT_EQ(validated.status, 0) << file << ":\n" << validated.out << read_file(file);
    EXPECT_EQ(validated.out, "") << file << ":\n" << read_file(file);
  }
  EXPECT_TRUE(program->running()) << session.program_err();
}

// A FIFO at an entry's place would block whoever opens it for reading until a writer comes, which
// none does: the program's start must neither read it nor hang on it. The return-link entry is the
// program's own and is replaced; the start-at-sign-in entry is only looked at (it counts as one that
// cannot be read, so the menu's mark is off) and stays as it is. So does a FIFO at the desktop's list
// of default handlers, which GIO would open for the scheme's handler: the handler is left unset.
TEST(DesktopEntries, AFifoAtEitherEntryOrAtTheHandlerListHangsNothing) {
  FakeWebApp web_app;
  serve_welcome_probe(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  FakeTrayHost host(session_bus_address(session));
  ASSERT_TRUE(host.connected());
  const std::filesystem::path handler_list = session.home() / ".config/mimeapps.list";
  for (const std::filesystem::path& entry :
       {application_entry(session), autostart_entry(session), handler_list}) {
    std::filesystem::create_directories(entry.parent_path());
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0) << entry;
  }

  auto program = session.start_program();
  ASSERT_TRUE(program);
  EXPECT_TRUE(session.wait_for_window("Quillmarsh", 30s))
      << "no main window; stderr: " << session.program_err();
  EXPECT_TRUE(host.wait_for_registration(1, 30s)) << "no tray item; stderr: " << session.program_err();
  std::optional<TrayMenuEntry> autostart = host.menu_entry("Start when I sign in to this computer");
  ASSERT_TRUE(autostart);
  EXPECT_EQ(autostart->toggle_state, 0);
  EXPECT_TRUE(wait_until(20s, [&] { return is_file_type(application_entry(session), S_IFREG); }))
      << "the return-link entry was not put in the FIFO's place";
  EXPECT_TRUE(is_file_type(autostart_entry(session), S_IFIFO));
  EXPECT_TRUE(is_file_type(handler_list, S_IFIFO));

  ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
  const std::optional<int> status = program->wait(15s);
  ASSERT_TRUE(status) << "the program still runs 15 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "wait status " << *status << "; stderr: " << session.program_err();
}

// The desktop's list of default handlers is the user's. One that loads keeps every line of the
// user's and gains the program's handler; one that GIO would load as empty (a hand-edited line without
// "=") would be rewritten with the program's handler alone, so it is left byte for byte as it was. A
// link that starts the program is handled after the registration, so its page on the server marks the
// moment the list has been dealt with.
TEST(DesktopEntries, TheUsersListOfDefaultHandlersIsNeverRewrittenFromNothing) {
  const std::string defaults =
      "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/mailto=thunderbird.desktop\n";
  struct Case {
    const char* name;
    std::string list;
    bool registered;
  };
  for (const Case& c :
       {Case{"a list that loads", defaults, true},
        Case{"a list with a broken line", defaults + "a line without an equals sign\n", false}}) {
    SCOPED_TRACE(c.name);
    FakeWebApp web_app;
    serve_welcome_probe(web_app);
    web_app.serve("/invoices/42",
                  {200, "text/html; charset=utf-8", "<!doctype html><title>Quillmarsh</title>"});
    DesktopSession session(test_output_dir());
    ASSERT_FALSE(session.display().empty());
    const std::filesystem::path handler_list = session.home() / ".config/mimeapps.list";
    std::filesystem::create_directories(handler_list.parent_path());
    std::ofstream(handler_list) << c.list;

    auto program = session.start_program({"quillmarsh://invoices/42"});
    ASSERT_TRUE(program);
    ASSERT_TRUE(
        web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/invoices/42"; }, 30s))
        << "the start link was not handled; stderr: " << session.program_err();
    const std::string after = read_file(handler_list);
    if (c.registered) {
      for (const char* line : {"text/html=firefox.desktop\n", "x-scheme-handler/mailto=thunderbird.desktop\n",
                               "x-scheme-handler/quillmarsh=com.quillmarsh.desktop.desktop"}) {
        EXPECT_NE(after.find(line), std::string::npos) << line << " is not in:\n" << after;
      }
    } else {
      EXPECT_EQ(after, c.list);
    }
    EXPECT_TRUE(program->running()) << session.program_err();
  }
}

}  // namespace
}  // namespace qm::e2e
