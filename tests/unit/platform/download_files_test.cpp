#include "platform/download_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "read_only_folder.h"
#include "required_under_ci.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ClaimNewFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-claim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_F(ClaimNewFile, CreatesAnEmptyFileOnlyWhereNothingIs) {
  ASSERT_TRUE(claim_new_file(folder_ / "report.pdf").ok());
  EXPECT_TRUE(fs::is_regular_file(folder_ / "report.pdf"));
  EXPECT_EQ(fs::file_size(folder_ / "report.pdf"), 0u);
  // The second claim of the same name fails.
  EXPECT_FALSE(claim_new_file(folder_ / "report.pdf").ok());
}

TEST_F(ClaimNewFile, LeavesWhateverIsThereUntouched) {
  std::ofstream(folder_ / "kept.txt") << "the user's own bytes";
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(folder_ / "kept.txt", folder_ / "link.txt");
  fs::create_symlink(folder_ / "elsewhere.txt", folder_ / "dangling.txt");

  for (const char* name : {"kept.txt", "folder", "link.txt", "dangling.txt"}) {
    const Status claimed = claim_new_file(folder_ / name);
    EXPECT_FALSE(claimed.ok()) << name;
  }
  EXPECT_EQ(contents(folder_ / "kept.txt"), "the user's own bytes");
  EXPECT_TRUE(fs::is_directory(folder_ / "folder"));
  // The dangling link did not lead to a file being made where it points.
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere.txt"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.txt"));
}

TEST_F(ClaimNewFile, FailsInAMissingFolderWithoutMakingIt) {
  const Status missing = claim_new_file(folder_ / "missing" / "a.pdf");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(ClaimNewFile, FailsInAReadOnlyFolder) {
  const fs::path locked = folder_ / "locked";
  fs::create_directory(locked);
  // Others may pass through the test's folder, so that the attempt can be made as another user.
  fs::permissions(folder_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  const test_support::ReadOnlyRun run = test_support::run_where_folder_is_read_only(
      locked,
      [&]() -> std::string { return claim_new_file(locked / "a.pdf").ok() ? "the name was claimed" : ""; });
  if (!run.ran) QM_SKIP_OUTSIDE_CI(run.unavailable);
  EXPECT_EQ(run.failure, "");
  EXPECT_FALSE(fs::exists(locked / "a.pdf"));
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
