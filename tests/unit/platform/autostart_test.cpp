#include "platform/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DesktopEntryExec, QuotesReservedCharactersAndEscapesForTheFile) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/usr/bin/quillmarsh", "/usr/bin/quillmarsh"},
      {"--hidden", "--hidden"},
      {"/opt/Quill Marsh/bin/quillmarsh", R"("/opt/Quill Marsh/bin/quillmarsh")"},
      // A double quote, a backquote and a dollar sign get a backslash inside the quotes, which the
      // file's string escaping doubles.
      {R"(/home/a "b"/q)", R"("/home/a \\"b\\"/q")"},
      {"/home/`x`/$HOME/q", R"("/home/\\`x\\`/\\$HOME/q")"},
      // A backslash: escaped for the quotes, then both backslashes doubled for the file.
      {R"(/home/a\b/q)", R"("/home/a\\\\b/q")"},
      {"/home/it's/q", R"("/home/it's/q")"},
      {"/home/a;b&c|d/q", R"("/home/a;b&c|d/q")"},
      {"/home/100%/q", "/home/100%%/q"},
      {"/home/100% sure/q", R"("/home/100%% sure/q")"},
      {"/home/zoë/請求/q", "/home/zoë/請求/q"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    Result<std::string> quoted = desktop_entry_exec_argument(c.in);
    ASSERT_TRUE(quoted.ok()) << c.in;
    EXPECT_EQ(*quoted, c.out) << c.in;
  }
  for (const char* bad : {"/home/a\nb", "/home/a\tb", "/home/\xff/q"}) {
    EXPECT_FALSE(desktop_entry_exec_argument(bad).ok()) << bad;
  }
}

// The Exec line as GLib's own desktop-entry reader takes it apart: the program and its arguments.
std::vector<std::string> parse_exec(const std::string& entry_text) {
  GKeyFile* keys = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_data(keys, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** parsed = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &parsed, nullptr)) {
      for (gint i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
      g_strfreev(parsed);
    }
    g_free(exec);
  }
  g_key_file_free(keys);
  return argv;
}

TEST(AutostartEntryText, ExecRunsTheExecutableWithTheArguments) {
  for (const char* exe : {"/usr/bin/quillmarsh", "/opt/Quill Marsh/quillmarsh", R"(/tmp/a "q" \ b/quill)"}) {
    Result<std::string> text = autostart_entry_text("Quillmarsh", exe, {"--hidden"});
    ASSERT_TRUE(text.ok()) << exe;
    EXPECT_EQ(text->rfind("[Desktop Entry]\nType=Application\n", 0), 0u) << *text;
    EXPECT_NE(text->find("\nName=Quillmarsh\n"), std::string::npos) << *text;
    EXPECT_EQ(parse_exec(*text), (std::vector<std::string>{exe, "--hidden"})) << *text;
  }
  EXPECT_FALSE(autostart_entry_text("Quillmarsh", "", {"--hidden"}).ok());
  EXPECT_FALSE(autostart_entry_text("Quillmarsh", "quillmarsh", {"--hidden"}).ok());
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qm-autostart-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path file() const { return root_ / "autostart" / "com.quillmarsh.desktop.desktop"; }
  AutostartEntry entry() const {
    return AutostartEntry(file(), "Quillmarsh", "/usr/bin/quillmarsh", {"--hidden"});
  }
  fs::path root_;
};

TEST_F(AutostartEntryTest, EnableWritesTheEntryAndDisableRemovesIt) {
  AutostartEntry autostart = entry();
  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
  EXPECT_TRUE(autostart.disable().ok()) << "no entry to remove is success";

  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(autostart.is_enabled().value_or(false), true);
  EXPECT_EQ(parse_exec(read(file())), (std::vector<std::string>{"/usr/bin/quillmarsh", "--hidden"}));
  ASSERT_TRUE(autostart.enable().ok()) << "enabling twice";
  EXPECT_EQ(fs::directory_entry(file().parent_path()).exists() &&
                std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()) == 1,
            true)
      << "no temporary file is left beside the entry";

  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
}

TEST_F(AutostartEntryTest, AHiddenEntryIsOffAndEnablingReplacesIt) {
  fs::create_directories(file().parent_path());
  const struct {
    const char* text;
    bool on;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nExec=/x\nHidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nExec=/x\n", true},
      {"[Desktop Entry]\nHidden=maybe\n", true},
      {"not a key file at all \xff", true},
      {"", true},
  };
  for (const auto& c : cases) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.text;
    AutostartEntry autostart = entry();
    Result<bool> on = autostart.is_enabled();
    ASSERT_TRUE(on.ok()) << c.text;
    EXPECT_EQ(*on, c.on) << c.text;
  }
  std::ofstream(file(), std::ios::trunc) << "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n";
  AutostartEntry autostart = entry();
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(autostart.is_enabled().value_or(false), true);
}

// Something at the entry's place that is not a small regular file is never opened for reading (a FIFO
// would block the caller for ever): the entry counts as there but unreadable. Enabling replaces it
// whole, except a folder, which is left with what it holds.
TEST_F(AutostartEntryTest, AnythingButASmallFileIsAnUnreadableEntryThatEnablingReplacesUnlessAFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, true},
      {"oversized file",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string((1 << 20) + 1, '#'); },
       true},
      {"folder with a file",
       [](const fs::path& p) {
         fs::create_directories(p);
         std::ofstream(p / "keep") << "the user's";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "autostart");
    fs::create_directories(file().parent_path());
    ASSERT_NO_FATAL_FAILURE(c.make(file()));
    AutostartEntry autostart = entry();
    EXPECT_FALSE(autostart.is_enabled().ok());
    EXPECT_EQ(autostart.enable().ok(), c.replaced);
    struct stat after {};
    ASSERT_EQ(::lstat(file().c_str(), &after), 0);
    if (c.replaced) {
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(autostart.is_enabled().value_or(false), true);
    } else {
      EXPECT_EQ(read(file() / "keep"), "the user's");
    }
  }
}

TEST_F(AutostartEntryTest, FoldersThatCannotBeUsedAreErrorsNotCrashes) {
  // A file where the autostart folder should be: it can be neither created nor written into, even
  // by root.
  std::ofstream(root_ / "autostart") << "in the way";
  AutostartEntry blocked = entry();
  EXPECT_FALSE(blocked.enable().ok());
  Result<bool> blocked_on = blocked.is_enabled();
  EXPECT_TRUE(!blocked_on.ok() || !*blocked_on);
  fs::remove(root_ / "autostart");

  // A folder where the entry should be: it exists but cannot be read or removed as a file.
  fs::create_directories(file() / "inside");
  AutostartEntry odd = entry();
  EXPECT_FALSE(odd.is_enabled().ok());
  EXPECT_FALSE(odd.disable().ok());
  EXPECT_FALSE(odd.enable().ok());

  // An executable path that could not be found at start.
  fs::remove_all(root_ / "autostart");
  AutostartEntry unknown(file(), "Quillmarsh", "", {"--hidden"});
  EXPECT_FALSE(unknown.enable().ok());
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace qm::platform
