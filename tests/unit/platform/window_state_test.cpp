/*
 * Tests window state persistence without a display. Records keyed by a label are serialized to
 * indented JSON and parsed back, and damaged text, records or files read as no saved state.
 * plan_restore turns an optional saved record, the chosen state kinds, the created size and the
 * monitor work areas into a RestorePlan of size, position, maximize, fullscreen and
 * show_and_focus, clamped so the window stays on a screen. WindowStateService is pointed through
 * XDG_CONFIG_HOME at a temporary folder, must be initialized before load and save, and replaces
 * whatever is at its file path on save, except a non-empty folder.
 */
#include "platform/window_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/context.h"
#include "platform/app_core.h"

namespace qm::platform {
namespace {

// The fields are width, height, x, y, maximized, visible and fullscreen, in that order, matching
// the JSON below.
const WindowStateRecord kMain{1280, 820, 100, 80, false, true, false};

TEST(WindowStateFile, RecordsSurviveARoundTrip) {
  const WindowStates states = {
      {"main", kMain},
      {"other", WindowStateRecord{900, 600, -1920, 0, true, false, true}},
  };
  // The second record has a negative x and all three flags differing from kMain, so sign and every
  // flag survive the trip.
  EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
}

TEST(WindowStateFile, NeverHoldsTheDecorations) {
  // The mask value is pinned, so adding a state kind makes this test fail and forces a look at
  // what gets saved.
  EXPECT_EQ(kAllStateKindsButDecorations, 47u);
  EXPECT_FALSE(has_kind(kAllStateKindsButDecorations, StateKind::kDecorations));
  const std::string text = serialize_window_states({{"main", kMain}});
  // Searching for "decorat" catches both "decorated" and "decorations" as keys.
  EXPECT_EQ(text.find("decorat"), std::string::npos) << text;
  // A file written by something that did save them still restores the rest.
  const WindowStates read = parse_window_states(
      R"({"main":{"width":1280,"height":820,"x":100,"y":80,"maximized":false,"visible":true,)"
      R"("decorated":true,"fullscreen":false}})");
  EXPECT_EQ(read, (WindowStates{{"main", kMain}}));
}

TEST(WindowStateFile, DamagedTextIsNoSavedState) {
  const std::string good = serialize_window_states({{"main", kMain}});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"blank", "  \n"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"cut before the last brace", good.substr(0, good.rfind('}'))},
      {"not JSON", "main=1280x820"},
      {"null", "null"},
      {"array", "[1,2]"},
      {"record not an object", R"({"main": 5})"},
      {"missing field",
       R"({"main":{"width":1280,"height":820,"x":1,"y":2,"maximized":false,"visible":true}})"},
      {"size as text",
       R"({"main":{"width":"1280","height":820,"x":1,"y":2,"maximized":false,"visible":true,"fullscreen":false}})"},
      {"fractional size",
       R"({"main":{"width":12.5,"height":820,"x":1,"y":2,"maximized":false,"visible":true,"fullscreen":false}})"},
      {"position beyond int",
       R"({"main":{"width":1,"height":1,"x":99999999999,"y":2,"maximized":false,"visible":true,"fullscreen":false}})"},
      {"flag as number",
       R"({"main":{"width":1,"height":1,"x":1,"y":2,"maximized":0,"visible":true,"fullscreen":false}})"},
      {"invalid UTF-8", "{\"ma\xffin\":{}}"},
  };
  // Every case yields an empty map. "missing field" lacks fullscreen, and 99999999999 exceeds the
  // int maximum of 2147483647.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(parse_window_states(text).empty());
  }
}

// The broken record is dropped alone. The whole file is lost only when the text itself is damaged.
TEST(WindowStateFile, ADamagedRecordDoesNotTakeTheOthersWithIt) {
  const WindowStates read =
      parse_window_states(R"({"broken":{"width":true},"main":{"width":1280,"height":820,"x":100,"y":80,)"
                          R"("maximized":false,"visible":true,"fullscreen":false}})");
  EXPECT_EQ(read, (WindowStates{{"main", kMain}}));
}

TEST(WindowStateFile, IsIndentedJsonWithEveryLabelEscaped) {
  // The y of -2147483647 - 1 is int's minimum, written this way because the literal 2147483648
  // does not fit in int.
  const WindowStates states = {
      {"bad\xff", WindowStateRecord{1, 2, -3, -2147483647 - 1, false, false, false}},
      {"main", kMain},
      {"quote\"tab\t\x01/", WindowStateRecord{900, 600, -1920, 0, true, false, true}},
  };
  // Keys come out in sorted order with two-space indents and a final newline. The invalid 0xff
  // byte becomes U+FFFD, while the quote, tab and 0x01 are escaped and the slash is not.
  EXPECT_EQ(serialize_window_states(states), R"({
  "bad�": {
    "width": 1,
    "height": 2,
    "x": -3,
    "y": -2147483648,
    "maximized": false,
    "visible": false,
    "fullscreen": false
  },
  "main": {
    "width": 1280,
    "height": 820,
    "x": 100,
    "y": 80,
    "maximized": false,
    "visible": true,
    "fullscreen": false
  },
  "quote\"tab\t\u0001/": {
    "width": 900,
    "height": 600,
    "x": -1920,
    "y": 0,
    "maximized": true,
    "visible": false,
    "fullscreen": true
  }
}
)");
  EXPECT_EQ(serialize_window_states({}), "{}\n");
}

// Labels are zero-padded to six digits, so they sort in numeric order. Widths cycle from 800 to
// 1299, and 24 bytes hold "window-" plus any int and the terminator.
WindowStates numbered_records(int count) {
  WindowStates states;
  for (int i = 0; i < count; ++i) {
    char label[24];
    std::snprintf(label, sizeof label, "window-%06d", i);
    states.emplace(label, WindowStateRecord{800 + i % 500, 600, i, -i, i % 2 == 0, true, false});
  }
  return states;
}

TEST(WindowStateFile, WritingTakesTimeInProportionToTheNumberOfRecords) {
  const WindowStates fewer = numbered_records(10'000);
  const WindowStates more = numbered_records(40'000);
  // The processor time of this thread, so that other work on a busy machine is not counted.
  const auto thread_seconds = [] {
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time, in seconds and nanoseconds
    // added into one double.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  const auto seconds_to_write = [&](const WindowStates& states) {
    const double start = thread_seconds();
    const std::string text = serialize_window_states(states);
    const double took = thread_seconds() - start;
    // Parsing back confirms the text holds every record. A serializer that quietly dropped records
    // would not pass as fast.
    EXPECT_EQ(parse_window_states(text).size(), states.size());
    return took;
  };
  // The best of a few rounds, interleaved, so that a moment of contention weighs on both.
  double best_fewer = std::numeric_limits<double>::infinity();
  double best_more = best_fewer;
  // Taking the minimum of five interleaved rounds keeps one slow round from deciding the ratio.
  for (int round = 0; round < 5; ++round) {
    best_fewer = std::min(best_fewer, seconds_to_write(fewer));
    best_more = std::min(best_more, seconds_to_write(more));
  }
  // Four times the records: about 4 times the time when linear, 16 when quadratic.
  EXPECT_LT(best_more / best_fewer, 8.0)
      << best_fewer << " s for 10,000 records, " << best_more << " s for 40,000";
}

// The work area is 1050 high, which is 1080 minus the panel. Positions below are clamped to it.
const std::vector<Rect> kOneMonitor = {{0, 0, 1920, 1050}};  // a 1920x1080 screen less a 30-pixel panel
const Size kCreated{1280, 820};

// plan_restore is not told the starting visibility. The test combines it with the plan's answer to
// get the final visibility.
enum class Start { kVisible, kHidden };

struct VisibilityCase {
  const char* name;
  Start start;
  std::optional<WindowStateRecord> saved;
  bool shown_and_focused;
  bool visible_after;
};

// A default-constructed record also shows and focuses the window. Only a record saved as hidden
// keeps a hidden start hidden.
TEST(RestorePlan, HiddenStartStaysHiddenOnlyWhenTheWindowWasHiddenAtExit) {
  WindowStateRecord hidden = kMain;
  hidden.visible = false;
  const std::vector<VisibilityCase> cases = {
      {"hidden start, no file", Start::kHidden, std::nullopt, true, true},
      {"hidden start, default record", Start::kHidden, WindowStateRecord{}, true, true},
      {"hidden start, visible record", Start::kHidden, kMain, true, true},
      {"hidden start, hidden record", Start::kHidden, hidden, false, false},
      {"visible start, no file", Start::kVisible, std::nullopt, true, true},
      {"visible start, hidden record", Start::kVisible, hidden, false, true},
  };
  for (const VisibilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RestorePlan plan = plan_restore(c.saved, kAllStateKindsButDecorations, kCreated, kOneMonitor);
    EXPECT_EQ(plan.show_and_focus, c.shown_and_focused);
    // A plan can show a window but has no way to hide one, so a visible start stays visible.
    EXPECT_EQ(c.start == Start::kVisible || plan.show_and_focus, c.visible_after);
  }
}

TEST(RestorePlan, RestoresGeometryAndStateOfTheChosenKinds) {
  const WindowStateRecord saved{1000, 700, 300, 200, true, true, true};
  // All kinds but decorations restore size, position, maximize and fullscreen together. The
  // 1000x700 at 300,200 fits the monitor, so nothing is clamped.
  const RestorePlan all = plan_restore(saved, kAllStateKindsButDecorations, kCreated, kOneMonitor);
  EXPECT_EQ(all.size, (Size{1000, 700}));
  EXPECT_EQ(all.position, (Point{300, 200}));
  EXPECT_TRUE(all.maximize);
  EXPECT_TRUE(all.fullscreen);

  // With only kSize chosen, the plan carries no position, no state flags and no show_and_focus,
  // even though the record is visible.
  const StateKinds size_only = static_cast<StateKinds>(StateKind::kSize);
  const RestorePlan some = plan_restore(saved, size_only, kCreated, kOneMonitor);
  EXPECT_EQ(some.size, (Size{1000, 700}));
  EXPECT_EQ(some.position, std::nullopt);
  EXPECT_FALSE(some.maximize);
  EXPECT_FALSE(some.fullscreen);
  EXPECT_FALSE(some.show_and_focus);
}

TEST(RestorePlan, IgnoresAbsurdSizes) {
  // The largest sane sizes are kept as far as the monitor allows (see the next test).
  const std::vector<std::pair<Size, std::optional<Size>>> cases = {
      {{1, 1}, Size{1, 1}},
      {{900, 600}, Size{900, 600}},
      {{kMaxRestoredDimension, kMaxRestoredDimension}, Size{1920, 1050}},
      {{0, 820}, std::nullopt},
      {{1280, -5}, std::nullopt},
      {{kMaxRestoredDimension + 1, 820}, std::nullopt},
      {{2147483647, 2147483647}, std::nullopt},
  };
  // Sizes of 0, negative, or above kMaxRestoredDimension drop the saved size.
  // kMaxRestoredDimension itself is kept but shrunk to the 1920x1050 work area. Every case still
  // shows the visible window.
  for (const auto& [size, restored] : cases) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const WindowStateRecord saved{size.width, size.height, 10, 10, false, true, false};
    const RestorePlan plan = plan_restore(saved, kAllStateKindsButDecorations, kCreated, kOneMonitor);
    EXPECT_EQ(plan.size, restored);
    EXPECT_TRUE(plan.show_and_focus);
  }
}

struct FitCase {
  const char* name;
  std::vector<Rect> work_areas;
  Rect saved;
  Rect restored;
};

TEST(RestorePlan, ShrinksASizeThatDoesNotFitTheMonitorItComesBackOn) {
  const std::vector<Rect> two = {{0, 0, 1920, 1050}, {1920, 200, 1280, 1024}};
  const std::vector<FitCase> cases = {
      {"as large as the work area: kept", kOneMonitor, {100, 80, 1920, 1050}, {0, 0, 1920, 1050}},
      {"larger both ways", kOneMonitor, {-50000, 70000, 16000, 16000}, {0, 0, 1920, 1050}},
      {"only too wide", kOneMonitor, {300, 100, 2400, 700}, {0, 100, 1920, 700}},
      {"on the smaller monitor: its work area", two, {2000, 250, 3000, 3000}, {1920, 200, 1280, 1024}},
      {"no monitor known: kept", {}, {10, 10, 5000, 4000}, {10, 10, 5000, 4000}},
  };
  // "only too wide" narrows 2400 to 1920 and moves x from 300 to 0, keeping y 100 because 100 +
  // 700 fits in 1050. A window starting at 2000,250 lies on the second monitor (x 1920 to 3200),
  // so it takes that monitor's whole work area.
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowStateRecord saved{c.saved.width, c.saved.height, c.saved.x, c.saved.y, false, true, false};
    const RestorePlan plan = plan_restore(saved, kAllStateKindsButDecorations, kCreated, c.work_areas);
    EXPECT_EQ(plan.size, (Size{c.restored.width, c.restored.height}));
    EXPECT_EQ(plan.position, (Point{c.restored.x, c.restored.y}));
  }
}

struct PlacementCase {
  const char* name;
  std::vector<Rect> work_areas;
  Point saved;
  Size size;
  Point restored;
};

TEST(RestorePlan, NeverPutsAWindowOffEveryScreen) {
  // Two monitors side by side, the right one lower and smaller.
  const std::vector<Rect> two = {{0, 0, 1920, 1050}, {1920, 200, 1280, 1024}};
  const std::vector<PlacementCase> cases = {
      {"inside stays", kOneMonitor, {100, 80}, {1280, 820}, {100, 80}},
      {"far right and below", kOneMonitor, {5000, 4000}, {1280, 820}, {640, 230}},
      {"far left and above", kOneMonitor, {-3000, -2000}, {1280, 820}, {0, 0}},
      {"half over the right edge", kOneMonitor, {1500, 100}, {1280, 820}, {640, 100}},
      {"under the panel", kOneMonitor, {100, 1040}, {1280, 820}, {100, 230}},
      {"larger than the screen", kOneMonitor, {300, 300}, {2500, 1500}, {0, 0}},
      {"on the second monitor stays", two, {2000, 300}, {1100, 800}, {2000, 300}},
      {"monitor unplugged: nearest one", two, {3500, 300}, {1000, 700}, {2200, 300}},
      {"above the lower monitor", two, {2500, -800}, {1000, 700}, {2200, 200}},
      {"no monitor known: kept", {}, {5000, 4000}, {1280, 820}, {5000, 4000}},
      {"extreme coordinates", kOneMonitor, {2147483647, -2147483647 - 1}, {1280, 820}, {640, 0}},
  };
  // Positions are clamped to a work area: 5000,4000 with 1280x820 becomes 1920-1280 = 640 and
  // 1050-820 = 230. For the unplugged monitor, x 3500 falls back to 3200-1000 = 2200. At the
  // extremes, int maximum and minimum clamp to 640,0 without overflowing.
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowStateRecord saved{c.size.width, c.size.height, c.saved.x, c.saved.y, false, true, false};
    const RestorePlan plan = plan_restore(saved, kAllStateKindsButDecorations, kCreated, c.work_areas);
    ASSERT_TRUE(plan.position.has_value());
    EXPECT_EQ(*plan.position, c.restored);
  }
}

TEST(RestorePlan, PlacesWithTheCreatedSizeWhenTheSavedOneIsIgnored) {
  // The 0x0 size is ignored, so placement uses the created 1280x820 and 5000,5000 clamps to
  // 640,230.
  const WindowStateRecord saved{0, 0, 5000, 5000, false, true, false};
  const RestorePlan plan = plan_restore(saved, kAllStateKindsButDecorations, kCreated, kOneMonitor);
  EXPECT_EQ(plan.size, std::nullopt);
  EXPECT_EQ(plan.position, (Point{1920 - 1280, 1050 - 820}));
}

// The service's file in a temporary configuration folder, without any window or display.
class WindowStateServiceFile : public ::testing::Test {
 protected:
  // pattern.data() gives mkdtemp a writable buffer, and the created folder's name then replaces
  // the XXXXXX in pattern.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-window-state-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The service keeps its file in a folder named by the configuration identifier, under the
  // XDG_CONFIG_HOME it is given.
  std::filesystem::path folder() const { return root_ / context_.config.identifier; }
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The environment holds only XDG_CONFIG_HOME pointing at root_, so the service never touches the
  // user's real configuration folder.
  std::unique_ptr<WindowStateService> service(const std::string& file_name) const {
    return std::make_unique<WindowStateService>(
        file_name, kAllStateKindsButDecorations,
        xdg::Environment::from({{"XDG_CONFIG_HOME", root_.string()}}));
  }
  // The service must be initialized before load or save. The App built here exists only for this
  // call.
  Status initialize(WindowStateService& service) {
    auto core = std::make_shared<AppCore>();
    core->self = core;
    App app(core);
    return service.initialize(app, context_);
  }

  std::filesystem::path root_;
  // The context is built from the built-in embedded file table. Its identifier decides the folder
  // the service uses.
  config::Context context_ = config::build_context(config::EmbeddedFileTable::built_in());
};

TEST_F(WindowStateServiceFile, ReadsAndWritesTheFileItIsGiven) {
  write(".window-state.json", serialize_window_states({{"main", kMain}}));
  write("other.json", serialize_window_states({{"other", kMain}}));
  // Two services over one folder each read only their own file, showing the name given is the file
  // actually used.
  auto main_file = service(".window-state.json");
  ASSERT_TRUE(initialize(*main_file).ok());
  EXPECT_EQ(main_file->load(), (WindowStates{{"main", kMain}}));
  auto other_file = service("other.json");
  ASSERT_TRUE(initialize(*other_file).ok());
  EXPECT_EQ(other_file->load(), (WindowStates{{"other", kMain}}));
}

TEST_F(WindowStateServiceFile, ANameOutsideTheFolderFailsTheStart) {
  // An empty name, dot names, names with a separator and absolute paths are all refused at
  // initialize, before any read or write.
  for (const char* name : {"", ".", "..", "../.window-state.json", "sub/state.json", "/tmp/state.json"}) {
    SCOPED_TRACE(name);
    auto rejected = service(name);
    EXPECT_FALSE(initialize(*rejected).ok());
  }
}

TEST_F(WindowStateServiceFile, ADamagedFileIsReplacedWholeOnSave) {
  // The truncated JSON loads as no state. Save then writes the current empty set as "{}\n", with
  // no leftover text from the damaged file.
  write(".window-state.json", "{\"main\": {\"width\": 12");
  auto saving = service(".window-state.json");
  ASSERT_TRUE(initialize(*saving).ok());
  EXPECT_TRUE(saving->load().empty());
  ASSERT_TRUE(saving->save().ok());
  EXPECT_EQ(read(".window-state.json"), "{}\n");
}

// The saved text of one "main" record, padded with blanks after it to `size` bytes.
std::string main_record_of_size(std::size_t size) {
  // resize pads with blanks, which JSON allows after the closing brace, so only the byte count
  // changes. A smaller size would cut the text instead.
  std::string text = serialize_window_states({{"main", kMain}});
  text.resize(size, ' ');
  return text;
}

// Runs `work` on a thread of its own, so that a reader stuck on a FIFO at `path` fails the test
// instead of hanging it: a writer that comes and goes sets such a reader free.
template <class Work>
auto without_blocking(const std::filesystem::path& path, Work work) {
  // With std::launch::async the future's destructor waits for the work, so the FIFO reader must be
  // freed before returning.
  auto answer = std::async(std::launch::async, std::move(work));
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on " << path;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // With O_NONBLOCK, opening a FIFO for writing succeeds only while a reader waits. Closing it
      // at once gives that reader end of file.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }
  return answer.get();
}

struct InPlaceCase {
  const char* name;
  std::function<void(const std::filesystem::path& path)> make;
  WindowStates loaded;
  // Written: the file is then a regular file holding the records loaded (and nothing else).
  enum { kWritten, kFolderLeftAlone } after_save;
};

// The cases cover a file exactly at kMaxWindowStateFileSize, which loads, and one byte over, which
// loads nothing. A FIFO must not block, and a link to /dev/zero must not be read forever. An empty
// folder is replaced, while a folder with contents makes save fail.
TEST_F(WindowStateServiceFile, AnythingButASmallRegularFileIsNoSavedStateAndIsReplacedWhole) {
  namespace fs = std::filesystem;
  const WindowStates main_only = {{"main", kMain}};
  const std::vector<InPlaceCase> cases = {
      {"record at the size limit",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << main_record_of_size(kMaxWindowStateFileSize);
       },
       main_only, InPlaceCase::kWritten},
      {"record one byte over the size limit",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary) << main_record_of_size(kMaxWindowStateFileSize + 1);
       },
       {},
       InPlaceCase::kWritten},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {}, InPlaceCase::kWritten},
      {"link to /dev/zero",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       {},
       InPlaceCase::kWritten},
      {"empty folder", [](const fs::path& p) { fs::create_directory(p); }, {}, InPlaceCase::kWritten},
      // Removing it would lose what it holds.
      {"folder with a file in it",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "keep", std::ios::binary) << "kept";
       },
       {},
       InPlaceCase::kFolderLeftAlone},
  };
  const fs::path path = folder() / ".window-state.json";
  for (const InPlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty configuration folder, so what one case made cannot affect the
    // next.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // An ASSERT inside make only returns from the lambda. ASSERT_NO_FATAL_FAILURE stops this case
    // when one fired.
    ASSERT_NO_FATAL_FAILURE(c.make(path));
    auto saving = service(".window-state.json");
    ASSERT_TRUE(initialize(*saving).ok());

    // Running load off this thread turns a stuck FIFO read into a test failure instead of a hang.
    EXPECT_EQ(without_blocking(path, [&] { return saving->load(); }), c.loaded);
    const Status saved = without_blocking(path, [&] { return saving->save(); });
    struct stat after {};
    // lstat, not stat, so a symlink still in place would show as a link rather than as what it
    // points to.
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // A folder holding files is kept, and save reports failure rather than removing what the
    // folder holds.
    if (c.after_save == InPlaceCase::kFolderLeftAlone) {
      EXPECT_FALSE(saved.ok());
      EXPECT_TRUE(S_ISDIR(after.st_mode));
      EXPECT_EQ(read(".window-state.json/keep"), "kept");
      continue;
    }
    EXPECT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_TRUE(S_ISREG(after.st_mode));
    // After save, the path is a regular file, even where a FIFO, a link or an empty folder stood
    // before.
    EXPECT_EQ(read(".window-state.json"), serialize_window_states(c.loaded));
  }
}

}  // namespace
}  // namespace qm::platform
