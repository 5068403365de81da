#include "platform/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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
  Result<PackageFile> package = PackageFile::create_beside(executable_);
  ASSERT_TRUE(package.ok()) << package.error().message;
  EXPECT_EQ(package->path().parent_path(), folder_);
  ASSERT_TRUE(package->append(bytes_of("new ")).ok());
  ASSERT_TRUE(package->append(bytes_of("program")).ok());
  Status installed = package->install_over(executable_);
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
    Result<PackageFile> package = PackageFile::create_beside(executable_);
    ASSERT_TRUE(package.ok());
    ASSERT_TRUE(package->append(bytes_of("new program")).ok());
    c.arrange(folder_, executable_);
    EXPECT_FALSE(package->install_over(executable_).ok());
    package = Error{"dropped"};
    EXPECT_EQ(names_in(folder_), c.left);
  }
}

// A folder that the user cannot write, as a system package's.
TEST_F(UpdateInstall, AnUnwritableFolderIsRefusedAtOnce) {
  const test_support::ReadOnlyRun run =
      test_support::run_where_folder_is_read_only(folder_, [&]() -> std::string {
        Result<PackageFile> package = PackageFile::create_beside(executable_);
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

}  // namespace
}  // namespace qm::platform
