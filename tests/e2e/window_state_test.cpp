// The main window's size, position and state kept between runs, and the start with "--hidden".
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_tray_host.h"
#include "harness.h"
#include "window_checks.h"

namespace qm::e2e {
namespace {

constexpr const char* kTitle = "Quillmarsh";
constexpr int kCreatedWidth = 1280;
constexpr int kCreatedHeight = 820;

// The geometry once `done` accepts it, or the last one seen at the deadline.
template <class Predicate>
std::optional<Geometry> wait_for_geometry(DesktopSession& session, const std::string& window,
                                          std::chrono::milliseconds timeout, Predicate done) {
  std::optional<Geometry> seen;
  wait_until(timeout, [&] {
    seen = geometry_of(session, window);
    return seen && done(*seen);
  });
  return seen;
}

std::size_t count_probes(const FakeWebApp& web_app) {
  std::size_t count = 0;
  for (const ReceivedRequest& request : web_app.requests()) count += is_probe(request) ? 1 : 0;
  return count;
}

// Whether a probe beyond the first `before` ones arrives within the deadline.
bool wait_for_new_probe(const FakeWebApp& web_app, std::size_t before, std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] { return count_probes(web_app) > before; });
}

std::filesystem::path state_file(const DesktopSession& session) {
  return session.home() / ".config/com.quillmarsh.desktop/.window-state.json";
}

void write_state_file(const DesktopSession& session, const std::string& text) {
  std::filesystem::create_directories(state_file(session).parent_path());
  std::ofstream(state_file(session), std::ios::binary | std::ios::trunc) << text;
}

// A file as the service writes it, with one record for "main".
std::string main_record(int width, int height, int x, int y, bool maximized, bool visible) {
  nlohmann::ordered_json record = {
      {"width", width},     {"height", height},   {"x", x}, {"y", y}, {"maximized", maximized},
      {"visible", visible}, {"fullscreen", false}};
  return nlohmann::ordered_json{{"main", record}}.dump(2) + "\n";
}

// Ends the program the way a user can: "Quit Quillmarsh" in the tray menu. The program then exits,
// writing the window state on its way out.
void quit_and_expect_exit(DesktopSession& session, ChildProcess& program) {
  ASSERT_TRUE(choose_tray_menu_entry(session, "Quit Quillmarsh"))
      << "the tray menu's Quit could not be chosen";
  const std::optional<int> status = program.wait(15s);
  ASSERT_TRUE(status) << "the program still runs 15 s after Quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "wait status " << *status << "; stderr: " << session.program_err();
}

// The saved record of "main", checked for the fields and types the service writes and for the absence
// of anything about decorations.
nlohmann::json saved_main_record(const DesktopSession& session) {
  const std::string text = read_file(state_file(session));
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << "the saved file is not JSON:\n" << text;
  EXPECT_TRUE(document.is_object()) << text;
  if (document.is_discarded() || !document.is_object() || !document.contains("main")) {
    ADD_FAILURE() << "no record for \"main\" in:\n" << text;
    return nlohmann::json();
  }
  EXPECT_EQ(text.find("decorat"), std::string::npos) << text;
  const nlohmann::json& record = document["main"];
  for (const char* key : {"width", "height", "x", "y"}) {
    EXPECT_TRUE(record.contains(key) && record[key].is_number_integer()) << key << " in " << text;
  }
  for (const char* key : {"maximized", "visible", "fullscreen"}) {
    EXPECT_TRUE(record.contains(key) && record[key].is_boolean()) << key << " in " << text;
  }
  return record;
}

// The window manager gives the focus to the window within a few seconds.
void expect_focused(DesktopSession& session, const std::string& window) {
  std::optional<std::string> active;
  wait_until(10s, [&] {
    active = session.active_window();
    return active == window;
  });
  EXPECT_EQ(active, window) << "the main window does not have the focus";
}

TEST(WindowState, SizeAndPositionComeBackAfterARestart) {
  FakeWebApp web_app;
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  ASSERT_FALSE(std::filesystem::exists(state_file(session)));

  auto first = session.start_program();
  ASSERT_TRUE(first);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();

  const Geometry moved{200, 150, 1000, 700};
  run_command({"xdotool", "windowsize", *window, std::to_string(moved.width), std::to_string(moved.height)},
              session.environment());
  run_command({"xdotool", "windowmove", *window, std::to_string(moved.x), std::to_string(moved.y)},
              session.environment());
  EXPECT_EQ(wait_for_geometry(session, *window, 10s, [&](const Geometry& g) { return g == moved; }), moved);
  // The program learns of the new geometry from the X server's notifications; give them a moment.
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(quit_and_expect_exit(session, *first));

  const nlohmann::json record = saved_main_record(session);
  EXPECT_EQ(record.value("width", 0), moved.width) << record;
  EXPECT_EQ(record.value("height", 0), moved.height) << record;
  EXPECT_EQ(record.value("x", -1), moved.x) << record;
  EXPECT_EQ(record.value("y", -1), moved.y) << record;
  EXPECT_EQ(record.value("maximized", true), false) << record;
  EXPECT_EQ(record.value("visible", false), true) << record;
  EXPECT_EQ(record.value("fullscreen", true), false) << record;

  auto second = session.start_program();
  ASSERT_TRUE(second);
  window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << "no main window after the restart; stderr: " << session.program_err();
  // Undecorated, so the window manager adds no frame offset to the saved position.
  EXPECT_EQ(session.window_property(*window, "_NET_FRAME_EXTENTS"), "0, 0, 0, 0");
  EXPECT_EQ(wait_for_geometry(session, *window, 10s, [&](const Geometry& g) { return g == moved; }), moved);
  expect_focused(session, *window);
  session.screenshot("restored");
}

// A session's end (SIGTERM at logout, SIGHUP when the terminal goes, SIGINT on Ctrl+C) ends the
// program as an exit of its own: the window state is written and the process ends with status 0.
struct ExitSignalCase {
  const char* name;
  int signal;
  Geometry moved;
};

void PrintTo(const ExitSignalCase& c, std::ostream* out) { *out << c.name; }

class WindowStateOnSignal : public ::testing::TestWithParam<ExitSignalCase> {};

TEST_P(WindowStateOnSignal, TheMovedWindowIsSavedAndTheProcessEndsWithStatusZero) {
  const ExitSignalCase& c = GetParam();
  FakeWebApp web_app;
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  auto program = session.start_program();
  ASSERT_TRUE(program);
  const std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
  run_command(
      {"xdotool", "windowsize", *window, std::to_string(c.moved.width), std::to_string(c.moved.height)},
      session.environment());
  run_command({"xdotool", "windowmove", *window, std::to_string(c.moved.x), std::to_string(c.moved.y)},
              session.environment());
  ASSERT_EQ(wait_for_geometry(session, *window, 10s, [&](const Geometry& g) { return g == c.moved; }),
            c.moved);
  // The program learns of the new geometry from the X server's notifications; give them a moment.
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(::kill(program->pid(), c.signal), 0);
  const std::optional<int> status = program->wait(15s);
  ASSERT_TRUE(status) << "the program still runs 15 s after " << c.name;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "wait status " << *status << "; stderr: " << session.program_err();

  const nlohmann::json record = saved_main_record(session);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record.value("width", 0), c.moved.width) << record;
  EXPECT_EQ(record.value("height", 0), c.moved.height) << record;
  EXPECT_EQ(record.value("x", -1), c.moved.x) << record;
  EXPECT_EQ(record.value("y", -1), c.moved.y) << record;
  EXPECT_EQ(record.value("visible", false), true) << record;
}

INSTANTIATE_TEST_SUITE_P(ExitSignals, WindowStateOnSignal,
                         ::testing::Values(ExitSignalCase{"SIGTERM", SIGTERM, {240, 130, 1010, 690}},
                                           ExitSignalCase{"SIGINT", SIGINT, {60, 210, 930, 640}},
                                           ExitSignalCase{"SIGHUP", SIGHUP, {310, 40, 1170, 760}}),
                         [](const ::testing::TestParamInfo<ExitSignalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WindowState, AMaximizedWindowComesBackMaximizedWithItsOwnSizeKept) {
  FakeWebApp web_app;
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  auto first = session.start_program();
  ASSERT_TRUE(first);
  std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
  const std::optional<Geometry> normal = geometry_of(session, *window);
  ASSERT_TRUE(normal);

  ASSERT_TRUE(session.maximize_window(*window));
  const Geometry screen{0, 0, kScreenWidth, kScreenHeight};
  EXPECT_EQ(wait_for_geometry(session, *window, 10s, [&](const Geometry& g) { return g == screen; }), screen);
  EXPECT_TRUE(session.has_wm_state(*window, "_NET_WM_STATE_MAXIMIZED_VERT"));
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(quit_and_expect_exit(session, *first));

  // Maximized, and the size beside it is the one the window had before: unmaximizing after the next
  // start returns to it rather than to the size of the screen.
  const nlohmann::json record = saved_main_record(session);
  EXPECT_EQ(record.value("maximized", false), true) << record;
  EXPECT_EQ(record.value("width", 0), normal->width) << record;
  EXPECT_EQ(record.value("height", 0), normal->height) << record;
  EXPECT_EQ(record.value("visible", false), true) << record;

  auto second = session.start_program();
  ASSERT_TRUE(second);
  window = session.wait_for_window(kTitle, 30s);
  ASSERT_TRUE(window) << "no main window after the restart; stderr: " << session.program_err();
  EXPECT_EQ(wait_for_geometry(session, *window, 10s, [&](const Geometry& g) { return g == screen; }), screen);
  EXPECT_TRUE(session.has_wm_state(*window, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_TRUE(session.has_wm_state(*window, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  expect_focused(session, *window);
}

struct HiddenStartCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> saved;  // the file's text; nothing: no file
  bool shown;
};

TEST(WindowState, AHiddenStartStaysHiddenOnlyWhenTheWindowWasHiddenAtExit) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {503, "text/plain", ""});  // offline: the welcome page stays
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  const std::string visible_record = main_record(1100, 720, 120, 90, false, true);
  const std::string hidden_record = main_record(1100, 720, 120, 90, false, false);
  const std::vector<HiddenStartCase> cases = {
      {"hidden start, no saved state", {"--hidden"}, std::nullopt, true},
      {"hidden start, saved visible", {"--hidden"}, visible_record, true},
      {"hidden start, saved hidden", {"--hidden"}, hidden_record, false},
      {"visible start, saved hidden", {}, hidden_record, true},
  };
  for (const HiddenStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove(state_file(session), ignored);
    if (c.saved) write_state_file(session, *c.saved);
    const std::size_t probes_before = count_probes(web_app);

    auto program = session.start_program(c.args);
    ASSERT_TRUE(program);
    if (c.shown) {
      std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
      ASSERT_TRUE(window) << "no visible main window within 30 s; stderr: " << session.program_err();
      expect_focused(session, *window);
    } else {
      // The page loads and runs while the window is hidden: its probe reaching the web app shows the
      // program is up, and the window has had every chance to appear by then.
      EXPECT_TRUE(wait_for_new_probe(web_app, probes_before, 30s))
          << "the hidden welcome page never probed the web app";
      std::this_thread::sleep_for(3s);
      const CommandResult visible =
          run_command({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"},
                      session.environment());
      EXPECT_EQ(visible.out, "") << "a visible main window appeared";
      EXPECT_TRUE(program->running()) << "the program ended: " << session.program_err();
    }
    // The saved state is only read at start: the file is as it was.
    if (c.saved) {
      EXPECT_EQ(read_file(state_file(session)), *c.saved);
    }
    program->stop();
  }
}

struct DamagedFileCase {
  const char* name;
  std::string text;
  int width;
  int height;
  std::optional<std::pair<int, int>> position;  // nothing: wherever the window manager places it
};

TEST(WindowState, ADamagedFileStartsNormallyAndIsReplacedWholeAtExit) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {503, "text/plain", ""});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  const std::string good = main_record(1000, 700, 200, 150, false, true);
  const std::vector<DamagedFileCase> cases = {
      {"truncated JSON", good.substr(0, good.size() / 2), kCreatedWidth, kCreatedHeight, std::nullopt},
      {"empty file", "", kCreatedWidth, kCreatedHeight, std::nullopt},
      {"garbage bytes", std::string("\x89PNG\r\n\x1a\n\0\xff\xfe{{\"main\"", 18), kCreatedWidth,
       kCreatedHeight, std::nullopt},
      // The sizes are ignored; the position is brought onto the screen for the size as created.
      {"absurd sizes, far off screen", main_record(1000000, -5, 99999, -99999, false, true), kCreatedWidth,
       kCreatedHeight, std::pair{kScreenWidth - kCreatedWidth, 0}},
      // A size that could be real, but not on this screen: shrunk to it.
      {"too large for the screen, far off screen", main_record(16000, 16000, -50000, 70000, false, true),
       kScreenWidth, kScreenHeight, std::pair{0, 0}},
  };
  for (const DamagedFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_state_file(session, c.text);
    struct stat before {};
    ASSERT_EQ(::stat(state_file(session).c_str(), &before), 0);

    auto program = session.start_program();
    ASSERT_TRUE(program);
    std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
    ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
    const std::optional<Geometry> shown = wait_for_geometry(session, *window, 10s, [&](const Geometry& g) {
      return g.width == c.width && g.height == c.height &&
             (!c.position || (g.x == c.position->first && g.y == c.position->second));
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, c.width) << *shown;
    EXPECT_EQ(shown->height, c.height) << *shown;
    if (c.position) {
      EXPECT_EQ(shown->x, c.position->first) << *shown;
      EXPECT_EQ(shown->y, c.position->second) << *shown;
    }
    // Whole on the screen, wherever it was placed.
    EXPECT_GE(shown->x, 0) << *shown;
    EXPECT_GE(shown->y, 0) << *shown;
    EXPECT_LE(shown->x + shown->width, kScreenWidth) << *shown;
    EXPECT_LE(shown->y + shown->height, kScreenHeight) << *shown;
    expect_focused(session, *window);

    // Left alone while the program runs: neither deleted nor rewritten.
    std::this_thread::sleep_for(1s);
    struct stat during {};
    ASSERT_EQ(::stat(state_file(session).c_str(), &during), 0) << "the file was deleted";
    EXPECT_EQ(during.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(read_file(state_file(session)), c.text);

    ASSERT_NO_FATAL_FAILURE(quit_and_expect_exit(session, *program));
    const nlohmann::json record = saved_main_record(session);
    EXPECT_EQ(record.value("width", 0), shown->width) << record;
    EXPECT_EQ(record.value("height", 0), shown->height) << record;
    EXPECT_EQ(record.value("x", -1), shown->x) << record;
    EXPECT_EQ(record.value("y", -1), shown->y) << record;
    EXPECT_EQ(record.value("visible", false), true) << record;
  }
}

struct NotASmallFileCase {
  const char* name;
  std::function<void(const std::filesystem::path& path)> make;
};

TEST(WindowState, AFifoAnOversizedFileOrAFolderInPlaceOfTheFileStartsNormallyAndIsReplacedAtExit) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {503, "text/plain", ""});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());

  // A record that would be restored if it were read, made larger than any state file is allowed to be.
  std::string oversized = main_record(1000, 700, 200, 150, false, true);
  oversized.resize((1 << 20) + 1, ' ');
  const std::vector<NotASmallFileCase> cases = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"oversized file",
       [&](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << oversized; }},
      {"empty folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
  };
  for (const NotASmallFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state_file(session));
    std::filesystem::create_directories(state_file(session).parent_path());
    ASSERT_NO_FATAL_FAILURE(c.make(state_file(session)));

    auto program = session.start_program();
    ASSERT_TRUE(program);
    const std::optional<std::string> window = session.wait_for_window(kTitle, 30s);
    ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
    // As created: nothing was restored.
    const std::optional<Geometry> shown = wait_for_geometry(session, *window, 10s, [](const Geometry& g) {
      return g.width == kCreatedWidth && g.height == kCreatedHeight;
    });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, kCreatedWidth) << *shown;
    EXPECT_EQ(shown->height, kCreatedHeight) << *shown;
    expect_focused(session, *window);

    ASSERT_EQ(::kill(program->pid(), SIGTERM), 0);
    const std::optional<int> status = program->wait(15s);
    ASSERT_TRUE(status) << "the program still runs 15 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << "; stderr: " << session.program_err();

    // Replaced by a file that holds the window as it was.
    struct stat after {};
    ASSERT_EQ(::lstat(state_file(session).c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode)) << "mode " << std::oct << after.st_mode;
    const nlohmann::json record = saved_main_record(session);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.value("width", 0), shown->width) << record;
    EXPECT_EQ(record.value("height", 0), shown->height) << record;
    EXPECT_EQ(record.value("x", -1), shown->x) << record;
    EXPECT_EQ(record.value("y", -1), shown->y) << record;
  }
}

}  // namespace
}  // namespace qm::e2e
