/*
 * Tests write_file_atomically in a fresh folder under /tmp made for each test. The cases check
 * that missing parent folders are created, that text is replaced (binary and empty text included),
 * that an existing file keeps its mode, and that a failed write leaves the old file and no
 * temporary file behind. The read and entries helpers look at the result: the bytes of a file, and
 * how many entries a folder holds.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "read_only_folder.h"
#include "required_under_ci.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X's in place, so the pattern must be a writable array, and root_ is
    // taken from it only after the call has succeeded.
    char pattern[] = "/tmp/qm-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // A test widens the root's permissions, so the owner's full rights are added back before
    // everything under the root is removed.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads in binary mode so that bytes such as NUL and newline come back unchanged.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t entries(const fs::path& folder) const {
    // directory_iterator leaves out "." and "..", so the count is the number of real entries,
    // hidden ones included; the tests use it to show that no temporary file was left.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  fs::path root_;
};

TEST_F(AtomicFile, CreatesFoldersWritesAndReplaces) {
  const fs::path file = root_ / "a/b/.window-state.json";
  ASSERT_TRUE(write_file_atomically(file, "first").ok());
  EXPECT_EQ(read(file), "first");
  // The explicit length keeps the embedded NUL, which a plain literal would stop at.
  const std::string binary("x\0y\n", 4);
  ASSERT_TRUE(write_file_atomically(file, binary).ok());
  EXPECT_EQ(read(file), binary);
  ASSERT_TRUE(write_file_atomically(file, "").ok());
  EXPECT_EQ(read(file), "");
  EXPECT_EQ(entries(root_ / "a/b"), 1u);  // no temporary file left
}

TEST_F(AtomicFile, KeepsTheModeOfAnExistingFile) {
  const fs::path file = root_ / "entry.desktop";
  ASSERT_TRUE(write_file_atomically(file, "one").ok());
  // Owner read, write and execute (0700), a mode a fresh file would not get by default.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  ASSERT_TRUE(write_file_atomically(file, "two").ok());
  // Masking with perms::all compares only the permission bits.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

TEST_F(AtomicFile, FailuresLeaveTheOldFileAndNoLeftovers) {
  const fs::path folder = root_ / "locked";
  // This first write also creates the "locked" folder.
  ASSERT_TRUE(write_file_atomically(folder / "f", "old").ok());
  // Others may pass through the test's folder, so that the attempt can be made as another user.
  fs::permissions(root_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  // The lambda returns a non-empty failure text only when the write succeeded although the folder
  // was read-only.
  const test_support::ReadOnlyRun run =
      test_support::run_where_folder_is_read_only(folder, [&]() -> std::string {
        return write_file_atomically(folder / "f", "new").ok() ? "the new text was written" : "";
      });
  // When the helper could not make the attempt at all, its reason goes to QM_SKIP_OUTSIDE_CI.
  if (!run.ran) QM_SKIP_OUTSIDE_CI(run.unavailable);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read(folder / "f"), "old");
  // Only "f" is left, so no temporary file stayed behind after the failure.
  EXPECT_EQ(entries(folder), 1u);
}

TEST_F(AtomicFile, RenameOntoAFolderFailsCleanly) {
  fs::create_directories(root_ / "taken/inside");
  // The target is a folder that holds an entry, so the final rename cannot replace it.
  Status s = write_file_atomically(root_ / "taken", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("taken"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root_ / "taken"));
  // The root still holds only "taken": no temporary file was left next to it.
  EXPECT_EQ(entries(root_), 1u);
}

TEST_F(AtomicFile, ParentThatIsAFileIsAnError) {
  ASSERT_TRUE(write_file_atomically(root_ / "plain", "x").ok());
  // The parent path is a regular file, so the write must fail and the file must still hold "x".
  EXPECT_FALSE(write_file_atomically(root_ / "plain/child", "y").ok());
  EXPECT_EQ(read(root_ / "plain"), "x");
}

}  // namespace
}  // namespace qm
