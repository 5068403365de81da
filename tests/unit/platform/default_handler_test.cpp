// The default handler of the program's scheme, set through GIO in a list of default handlers that is
// the user's: whatever the user had there stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/deep_link.h"
#include "read_only_folder.h"
#include "required_under_ci.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMimeType = "x-scheme-handler/quillmarsh";
constexpr const char* kDesktopId = "com.quillmarsh.desktop.desktop";
constexpr const char* kOurLine = "x-scheme-handler/quillmarsh=com.quillmarsh.desktop.desktop";
const std::string kUsersDefaults =
    "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/mailto=thunderbird.desktop\n";

// A private desktop whose only application is the program's entry. GIO reads its handler database once
// per process, so each attempt runs in a child process (through read_only_folder.h) that points the
// XDG variables here before it first calls GIO.
class DefaultHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(config());
    std::ofstream(root_ / "data/applications" / kDesktopId)
        << "[Desktop Entry]\nType=Application\nName=Quillmarsh\nExec=/usr/bin/true %u\n"
           "MimeType=x-scheme-handler/quillmarsh;\n";
    // Others may pass through, so that the attempt can be made as another user.
    for (const fs::path& folder : {root_, root_ / "data", root_ / "data/applications"}) {
      fs::permissions(folder, fs::perms::group_exec | fs::perms::others_exec | fs::perms::others_read,
                      fs::perm_options::add);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path config() const { return root_ / "config"; }
  fs::path list() const { return config() / "mimeapps.list"; }

  // In the child: sets the handler in the private desktop; answers "" when it was set exactly when
  // `expect_set` says so.
  std::string set_handler(bool expect_set) const {
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config().c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const Status set = set_default_handler(xdg::Environment::process(), kMimeType, kDesktopId);
    if (set.ok() == expect_set) return "";
    return set.ok() ? "the handler was set" : "the handler was not set: " + set.error().message;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_ = fs::temp_directory_path() / ("qm-default-handler-" + std::to_string(::getpid()));
};

// A list that GIO can load, or none, gets the handler and keeps the user's every line; one it would
// load as empty is left byte for byte as it was, and the handler is not set.
TEST_F(DefaultHandler, IsSetOnlyWhereTheUsersListLoads) {
  struct Case {
    const char* name;
    std::optional<std::string> list;  // nothing: no list
    bool set;
  };
  const Case cases[] = {
      {"no list", std::nullopt, true},
      {"a list that loads", kUsersDefaults, true},
      {"a line without \"=\"", kUsersDefaults + "a line without an equals sign\n", false},
      {"a line before any group", "text/html=firefox.desktop\n" + kUsersDefaults, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(list());
    if (c.list) std::ofstream(list()) << *c.list;
    const test_support::ReadOnlyRun run =
        test_support::run_in_child_process([&] { return set_handler(c.set); });
    ASSERT_TRUE(run.ran) << run.unavailable;
    EXPECT_EQ(run.failure, "");
    const std::string after = read(list());
    if (!c.set) {
      EXPECT_EQ(after, *c.list);
      continue;
    }
    EXPECT_NE(after.find(kOurLine), std::string::npos) << after;
    if (c.list) {
      for (const char* line :
           {"text/html=firefox.desktop\n", "x-scheme-handler/mailto=thunderbird.desktop\n"}) {
        EXPECT_NE(after.find(line), std::string::npos) << line << " is gone:\n" << after;
      }
    }
  }
}

// A list the program may not read (left to the superuser by a tool run through sudo) is left as it is.
TEST_F(DefaultHandler, IsNotSetOverAListThatCannotBeRead) {
  std::ofstream(list()) << kUsersDefaults;
  const test_support::ReadOnlyRun run =
      test_support::run_where_file_is_unreadable(list(), [&] { return set_handler(false); });
  if (!run.ran) QM_SKIP_OUTSIDE_CI(run.unavailable);
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(read(list()), kUsersDefaults);
}

}  // namespace
}  // namespace qm::platform
