/*
 * Tests the XDG folder lookups with Environment values built from explicit maps, so each case sets
 * HOME, TMPDIR and the XDG variables itself. Only the last test touches the real process
 * environment. The table test feeds user-dirs.dirs text straight to parse_user_dirs_entry. The
 * TempFolder fixture writes real files under a fresh temporary root, so download_dir is checked
 * from reading the file through to the returned path.
 */
#include "base/xdg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace qm::xdg {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, made by mkdtemp and removed with everything under it afterwards,
// so files written by one test never reach another.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
    // rather than a string literal, and root_ is read from it only after the call succeeds.
    char pattern[] = "/tmp/qm-xdg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates any missing parent folders first, then writes in binary mode so the text, including
  // any CR, reaches the file byte for byte.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

// An empty HOME counts as unset, while an empty TMPDIR falls back to /tmp. Config and data homes
// come from HOME by appending .config and .local/share.
TEST(XdgFolders, HomeTempConfigAndData) {
  const Environment empty = Environment::from({});
  EXPECT_EQ(home_dir(empty), std::nullopt);
  EXPECT_EQ(home_dir(Environment::from({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(temp_dir(empty), "/tmp");
  EXPECT_EQ(temp_dir(Environment::from({{"TMPDIR", ""}})), "/tmp");
  EXPECT_EQ(temp_dir(Environment::from({{"TMPDIR", "/var/tmp"}})), "/var/tmp");
  EXPECT_EQ(config_home(empty), std::nullopt);
  EXPECT_EQ(data_home(empty), std::nullopt);

  const Environment home = Environment::from({{"HOME", "/home/ann"}});
  EXPECT_EQ(home_dir(home), "/home/ann");
  EXPECT_EQ(config_home(home), "/home/ann/.config");
  EXPECT_EQ(data_home(home), "/home/ann/.local/share");

  const Environment set =
      Environment::from({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(config_home(set), "/cfg");
  EXPECT_EQ(data_home(set), "/data");

  // Relative values are not allowed by the convention and fall back to the home folder.
  const Environment relative =
      Environment::from({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "data"}});
  EXPECT_EQ(config_home(relative), "/home/ann/.config");
  EXPECT_EQ(data_home(relative), "/home/ann/.local/share");
  // An absolute XDG_CONFIG_HOME is used even when HOME is unset.
  EXPECT_EQ(config_home(Environment::from({{"XDG_CONFIG_HOME", "/cfg"}})), "/cfg");
}

TEST(UserDirsEntry, Table) {
  struct Case {
    const char* text;
    std::optional<fs::path> want;
  };
  // The rows fix the parsing rules. Spaces and tabs around the key and the equals sign are
  // tolerated, and so is a trailing CR. A backslash escapes a quote or a backslash. $HOME is
  // expanded only as the leading token. Comment lines are skipped. The first valid matching entry
  // wins, while invalid ones are passed over, as in the Bad then /good row.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"  XDG_DOWNLOAD_DIR =\t\"$HOME/Down loads\"  \r\n", "/home/ann/Down loads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/T\\\"x\\\\y\"\n", "/home/ann/T\"x\\y"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a/$HOME/b\"", "/home/ann/a/$HOME/b"},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/Commented\"\nXDG_DOWNLOAD_DIR=\"$HOME/Real\"", "/home/ann/Real"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/First\"\nXDG_DOWNLOAD_DIR=\"/Second\"",
       "/home/ann/First"},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},  // relative, not under $HOME
      {"XDG_DOWNLOAD_DIR=\"~/Downloads\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"x/$HOME/Downloads\"", std::nullopt},  // $HOME only at the start
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads", std::nullopt},        // not quoted
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads", std::nullopt},      // unterminated
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},             // marks the folder disabled
      {"XDG_DOWNLOAD_DIRX=\"/x\"\nXDG_DOWNLOADS_DIR=\"/y\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Bad\"\nXDG_DOWNLOAD_DIR=\"/good\"", "/good"},
      {"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"", std::nullopt},
      {"=\n\n=\"\"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Streaming the row's text names the failing case in the test output.
    EXPECT_EQ(parse_user_dirs_entry(c.text, "DOWNLOAD", "/home/ann"), c.want) << c.text;
  }
}

TEST_F(TempFolder, DownloadDirReadsUserDirsFromConfigHome) {
  const std::string home = (root_ / "home").string();
  write(root_ / "home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
  // $HOME in the file expands to the HOME variable given, here root_/home, which gives
  // root_/home/Dl.
  EXPECT_EQ(download_dir(Environment::from({{"HOME", home}})), root_ / "home/Dl");

  write(root_ / "cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n");
  const std::string cfg = (root_ / "cfg").string();
  // XDG_CONFIG_HOME decides which user-dirs.dirs is read, and an absolute entry is returned as
  // written, not joined to HOME.
  EXPECT_EQ(download_dir(Environment::from({{"HOME", home}, {"XDG_CONFIG_HOME", cfg}})), "/elsewhere");

  // No home folder, no file, or no entry: nothing.
  EXPECT_EQ(download_dir(Environment::from({{"XDG_CONFIG_HOME", cfg}})), std::nullopt);
  // HOME points at a folder that was never created, so no file exists under its .config.
  EXPECT_EQ(download_dir(Environment::from({{"HOME", (root_ / "nobody").string()}})), std::nullopt);
  // The file exists but holds only a music entry, so the download key finds nothing.
  write(root_ / "other/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
  EXPECT_EQ(
      download_dir(Environment::from({{"HOME", home}, {"XDG_CONFIG_HOME", (root_ / "other").string()}})),
      std::nullopt);
}

// A FIFO with no writer stands in for user-dirs.dirs; download_dir must return nothing instead of
// waiting on it.
TEST_F(TempFolder, DownloadDirDoesNotBlockOnAFifo) {
  fs::create_directories(root_ / "fifo");
  ASSERT_EQ(::mkfifo((root_ / "fifo/user-dirs.dirs").c_str(), 0600), 0);
  EXPECT_EQ(download_dir(Environment::from(
                {{"HOME", root_.string()}, {"XDG_CONFIG_HOME", (root_ / "fifo").string()}})),
            std::nullopt);
}

// The variable is unset again at the end so no later test in the process sees it.
TEST(XdgEnvironment, ProcessReadsTheRealEnvironment) {
  ::setenv("QM_XDG_TEST_VARIABLE", "value", 1);
  // process() reflects a setenv made after start-up, so each call reads the environment as it is
  // now.
  EXPECT_EQ(Environment::process().get("QM_XDG_TEST_VARIABLE"), "value");
  ::unsetenv("QM_XDG_TEST_VARIABLE");
  EXPECT_EQ(Environment::process().get("QM_XDG_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace qm::xdg
