#include "platform/update_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "read_only_folder.h"
#include "required_under_ci.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-install-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    executable_ = folder_ / "quillmarsh";
    std::ofstream(executable_) << "old program";
    ::chmod(executable_.c_str(), 0750);
  }
  void TearDown() override {
    ::chmod(folder_.c_str(), 0700);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path executable_;
};

TEST_F(UpdateInstall, ReplacesTheExecutableKeepingItsMode) {
  Result<PackageFile> package = PackageFolder::beside(executable_)->create_package();
  ASSERT_TRUE(package.ok()) << package.error().message;
  EXPECT_EQ(package->path().parent_path(), folder_);
  ASSERT_TRUE(package->append(bytes_of("new ")).ok());
  ASSERT_TRUE(package->append(bytes_of("program")).ok());
  Status installed = package->install();
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(read_text(executable_), "new program");
  struct stat status {};
  ASSERT_EQ(::stat(executable_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  package = Error{"gone"};  // the installed file stays where it is
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"quillmarsh"});
}

TEST_F(UpdateInstall, AFailureLeavesTheOldExecutableAndNoTemporaryFile) {
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& executable)> arrange;
    std::vector<std::string> left;  // what the folder holds afterwards
  } cases[] = {
      // The executable's name is a folder: the rename cannot replace it.
      {"rename refused",
       [](const fs::path&, const fs::path& executable) {
         fs::remove(executable);
         fs::create_directories(executable / "inside");
       },
       {"quillmarsh"}},
      // Gone since the start: its mode cannot be taken, and nothing new takes its place.
      {"executable gone", [](const fs::path&, const fs::path& executable) { fs::remove(executable); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Result<PackageFile> package = PackageFolder::beside(executable_)->create_package();
    ASSERT_TRUE(package.ok());
    ASSERT_TRUE(package->append(bytes_of("new program")).ok());
    c.arrange(folder_, executable_);
    EXPECT_FALSE(package->install().ok());
    package = Error{"dropped"};
    EXPECT_EQ(names_in(folder_), c.left);
  }
}

// A folder that the user cannot write, as a system package's.
TEST_F(UpdateInstall, AnUnwritableFolderIsRefusedAtOnce) {
  const test_support::ReadOnlyRun run =
      test_support::run_where_folder_is_read_only(folder_, [&]() -> std::string {
        Result<PackageFile> package = PackageFolder::beside(executable_)->create_package();
        if (package.ok()) return "the update file was created";
        if (package.error().message.find("cannot create the update file") != 0) {
          return "refused with \"" + package.error().message + "\"";
        }
        return "";
      });
  if (!run.ran) QM_SKIP_OUTSIDE_CI(run.unavailable);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read_text(executable_), "old program");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"quillmarsh"});
}

// The exit path, while a transfer on another thread is still writing: the package goes at once, the
// writer sees no error, and nothing can be installed or started afterwards.
TEST_F(UpdateInstall, TheExitPathRemovesPackagesInProgressEvenMidWrite) {
  std::shared_ptr<PackageFolder> packages = PackageFolder::beside(executable_);
  Result<PackageFile> idle = packages->create_package();
  Result<PackageFile> busy = packages->create_package();
  ASSERT_TRUE(idle.ok() && busy.ok());
  ASSERT_TRUE(idle->append(bytes_of("half a program")).ok());
  EXPECT_EQ(names_in(folder_).size(), 3u);

  std::atomic<bool> stop{false};
  std::atomic<int> pieces{0};
  std::atomic<bool> write_failed{false};
  std::thread writer([&] {
    const std::string piece(16 * 1024, 'p');
    while (!stop) {
      if (!busy->append(bytes_of(piece)).ok()) write_failed = true;
      ++pieces;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (pieces < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  packages->remove_in_progress();
  const int before = pieces;
  while (pieces < before + 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  writer.join();
  EXPECT_FALSE(write_failed);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"quillmarsh"});

  EXPECT_FALSE(busy->install().ok());
  EXPECT_EQ(read_text(executable_), "old program");
  Result<PackageFile> late = packages->create_package();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, "the program is exiting");
  idle = Error{"dropped"};
  busy = Error{"dropped"};
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"quillmarsh"});
}

// What a start finds beside the executable: only the regular files of this user with exactly the
// package name go; everything else stays as it was.
TEST_F(UpdateInstall, LeftoversOfEarlierRunsAreRemovedAndNothingElse) {
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "target") << "not ours";
  const auto plant = [&](const std::string& name, mode_t mode = 0600) {
    std::ofstream(folder_ / name) << "stale package";
    ::chmod((folder_ / name).c_str(), mode);
  };
  std::vector<std::string> gone;
  std::vector<std::string> kept = {"elsewhere", "quillmarsh"};

  for (const char* name :
       {".quillmarsh.update-Ab3dE9", ".quillmarsh.update-zzzzzz", ".quillmarsh.update-000000"}) {
    plant(name);
    gone.push_back(name);
  }
  plant(".quillmarsh.update-Mode75", 0750);  // killed between taking the executable's mode and the rename
  gone.push_back(".quillmarsh.update-Mode75");
  for (const char* name : {
           ".quillmarsh.update-Ab3dE",       // one character short
           ".quillmarsh.update-Ab3dE9x",     // one too many
           ".quillmarsh.update-Ab3_E9",      // not a letter or digit
           ".quillmarsh.update-Ab3.E9",      //
           "quillmarsh.update-Ab3dE9",       // not hidden
           ".quillmarsh.Update-Ab3dE9",      // another word
           ".quillmarsh-e2e.update-Ab3dE9",  // another program's
           ".quillmars.update-Ab3dE9",       //
           ".quillmarsh.update-XXXXXX.old",
       }) {
    plant(name);
    kept.push_back(name);
  }
  // Things by the package name that are not regular files: neither they nor what they point to go.
  fs::create_directory_symlink(elsewhere, folder_ / ".quillmarsh.update-LnkDir");
  fs::create_symlink(elsewhere / "target", folder_ / ".quillmarsh.update-LnkFil");
  fs::create_symlink("missing", folder_ / ".quillmarsh.update-Dangle");
  fs::create_directory(folder_ / ".quillmarsh.update-Folder");
  ASSERT_EQ(::mkfifo((folder_ / ".quillmarsh.update-Fifo00").c_str(), 0600), 0);
  for (const char* name :
       {".quillmarsh.update-LnkDir", ".quillmarsh.update-LnkFil", ".quillmarsh.update-Dangle",
        ".quillmarsh.update-Folder", ".quillmarsh.update-Fifo00"}) {
    kept.push_back(name);
  }
  // Another user's file; only the superuser can make one.
  if (::geteuid() == 0) {
    plant(".quillmarsh.update-Other1");
    ASSERT_EQ(::chown((folder_ / ".quillmarsh.update-Other1").c_str(), 65534, 65534), 0);
    kept.push_back(".quillmarsh.update-Other1");
  }
  // A package that another running copy of the program is writing: it holds the file locked.
  plant(".quillmarsh.update-Locked");
  Descriptor writer(::open((folder_ / ".quillmarsh.update-Locked").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  kept.push_back(".quillmarsh.update-Locked");
  // This process's own package in progress.
  std::shared_ptr<PackageFolder> packages = PackageFolder::beside(executable_);
  Result<PackageFile> own = packages->create_package();
  ASSERT_TRUE(own.ok());
  kept.push_back(own->path().filename().string());

  packages->remove_leftovers();

  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(folder_), kept);
  for (const std::string& name : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / name))) << name;
  EXPECT_EQ(read_text(elsewhere / "target"), "not ours");
  EXPECT_EQ(read_text(executable_), "old program");
  // The own package is still whole and installs.
  ASSERT_TRUE(own->append(bytes_of("new program")).ok());
  EXPECT_TRUE(own->install().ok());
  EXPECT_EQ(read_text(executable_), "new program");
}

}  // namespace
}  // namespace qm::platform
