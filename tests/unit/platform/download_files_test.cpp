#include "platform/download_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "read_only_folder.h"
#include "required_under_ci.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class DownloadSlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-claim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A slot for `name` in the folder whose working file holds `bytes`, as WebKit leaves it.
  DownloadSlot finished_slot(const std::string& name, const std::string& bytes) {
    Result<DownloadSlot> slot = DownloadSlot::claim(folder_ / name);
    EXPECT_TRUE(slot.ok()) << slot.error().message;
    write(slot->working_file(), bytes);
    return std::move(slot).value();
  }

  fs::path folder_;
};

TEST_F(DownloadSlotTest, ClaimsTheNameAndGivesWebKitAFreshPrivateFolder) {
  Result<DownloadSlot> slot = DownloadSlot::claim(folder_ / "report.pdf");
  ASSERT_TRUE(slot.ok()) << slot.error().message;
  EXPECT_EQ(slot->destination(), folder_ / "report.pdf");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "report.pdf"));
  EXPECT_EQ(fs::file_size(folder_ / "report.pdf"), 0u);

  // The working file has the destination's name, alone in a folder of its own beside the destination.
  const fs::path workspace = slot->working_file().parent_path();
  EXPECT_EQ(slot->working_file().filename(), "report.pdf");
  EXPECT_EQ(workspace.parent_path(), folder_);
  EXPECT_TRUE(fs::is_empty(workspace));
  EXPECT_EQ(fs::status(workspace).permissions() & fs::perms::all, fs::perms::owner_all);

  // The second claim of the same name fails.
  EXPECT_FALSE(DownloadSlot::claim(folder_ / "report.pdf").ok());
}

TEST_F(DownloadSlotTest, ClaimLeavesWhateverIsThereUntouched) {
  write(folder_ / "kept.txt", "the user's own bytes");
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(folder_ / "kept.txt", folder_ / "link.txt");
  fs::create_symlink(folder_ / "elsewhere.txt", folder_ / "dangling.txt");
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  const std::set<std::string> before = names_in(folder_);

  for (const char* name : {"kept.txt", "folder", "link.txt", "dangling.txt", "fifo"}) {
    EXPECT_FALSE(DownloadSlot::claim(folder_ / name).ok()) << name;
  }
  EXPECT_EQ(contents(folder_ / "kept.txt"), "the user's own bytes");
  EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
  // The dangling link did not lead to a file being made where it points, and no private folder stayed.
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere.txt"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.txt"));
  EXPECT_EQ(names_in(folder_), before);
}

TEST_F(DownloadSlotTest, ClaimFailsInAMissingFolderWithoutMakingIt) {
  const Result<DownloadSlot> missing = DownloadSlot::claim(folder_ / "missing" / "a.pdf");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(DownloadSlotTest, ClaimFailsInAReadOnlyFolder) {
  const fs::path locked = folder_ / "locked";
  fs::create_directory(locked);
  // Others may pass through the test's folder, so that the attempt can be made as another user.
  fs::permissions(folder_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  const test_support::ReadOnlyRun run =
      test_support::run_where_folder_is_read_only(locked, [&]() -> std::string {
        return DownloadSlot::claim(locked / "a.pdf").ok() ? "the name was claimed" : "";
      });
  if (!run.ran) QM_SKIP_OUTSIDE_CI(run.unavailable);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(names_in(locked).empty());
}

TEST_F(DownloadSlotTest, SettlePutsTheFinishedFileInPlaceAndLeavesNothingElse) {
  DownloadSlot slot = finished_slot("report.pdf", "the downloaded bytes");
  ASSERT_TRUE(slot.settle().ok());
  EXPECT_EQ(contents(folder_ / "report.pdf"), "the downloaded bytes");
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"report.pdf"}));
  // A settled slot stays settled: abandoning it, or its end, removes nothing.
  slot.abandon();
  EXPECT_FALSE(slot.settle().ok());
  EXPECT_EQ(contents(folder_ / "report.pdf"), "the downloaded bytes");
}

TEST_F(DownloadSlotTest, AbandonRemovesTheClaimAndTheWorkingFiles) {
  {
    DownloadSlot slot = finished_slot("a.pdf", "part");
    write(slot.working_file().string() + ".wkdownload", "more");
    slot.abandon();
    EXPECT_TRUE(names_in(folder_).empty());
  }
  {
    // A slot that goes away unsettled is abandoned, also after it was moved.
    DownloadSlot first = finished_slot("b.pdf", "part");
    DownloadSlot second = std::move(first);
    EXPECT_EQ(names_in(folder_).size(), 2u);
  }
  EXPECT_TRUE(names_in(folder_).empty());

  // Without a finished working file, settling fails and cleans up too.
  Result<DownloadSlot> unfinished = DownloadSlot::claim(folder_ / "c.pdf");
  ASSERT_TRUE(unfinished.ok());
  EXPECT_FALSE(unfinished->settle().ok());
  EXPECT_TRUE(names_in(folder_).empty());
}

// Something that removes or replaces the claim while the transfer runs keeps its place: the
// download fails, and nothing is written where a link points.
TEST_F(DownloadSlotTest, AClaimReplacedMeanwhileIsLeftAlone) {
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  write(outside / "target.txt", "not for downloads");
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> replacements = {
      {"a link", [&](const fs::path& at) { fs::create_symlink(outside / "target.txt", at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(outside / "nowhere.txt", at); }},
      {"a file", [](const fs::path& at) { write(at, "someone else's"); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const auto& [what, replace] : replacements) {
    DownloadSlot slot = finished_slot("report.pdf", "the downloaded bytes");
    fs::remove(folder_ / "report.pdf");
    replace(folder_ / "report.pdf");
    EXPECT_FALSE(slot.settle().ok()) << what;
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"outside", "report.pdf"})) << what;
    EXPECT_EQ(contents(outside / "target.txt"), "not for downloads") << what;
    EXPECT_FALSE(fs::exists(outside / "nowhere.txt")) << what;
    fs::remove_all(folder_ / "report.pdf");
  }
  // Bytes written into the claim itself make it someone else's file too.
  DownloadSlot slot = finished_slot("report.pdf", "the downloaded bytes");
  write(folder_ / "report.pdf", "typed into the empty file");
  EXPECT_FALSE(slot.settle().ok());
  EXPECT_EQ(contents(folder_ / "report.pdf"), "typed into the empty file");
}

TEST(EndedShort, OnlyAnAnnouncedUnencodedLengthCounts) {
  struct Case {
    std::uint64_t received;
    std::uint64_t announced;
    bool encoded;
    bool short_;
  };
  const Case cases[] = {
      {50'000, 100'000, false, true},
      {0, 1, false, true},
      {100'000, 100'000, false, false},
      {4096, 0, false, false},
      {50'000, 100'000, true, false},
      {0, 0, false, false},
      // More than announced is not an early end.
      {100'001, 100'000, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ended_short(c.received, c.announced, c.encoded), c.short_)
        << c.received << " of " << c.announced << (c.encoded ? " encoded" : "");
  }
}

}  // namespace
}  // namespace qm::platform
