/*
 * Tests SystemLinkOpener against a throwaway desktop built from XDG environment variables. A
 * desktop entry that runs a shell script is the default handler for https and mailto links, and
 * the script writes the link it receives into a file that the test polls. The tests that need this
 * desktop run inside death-test children with the threadsafe style, so the environment changes and
 * GIO's per-process handler data stay in the child. The NUL test runs in the test process itself.
 */
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// A private desktop whose only handler for web and mail links is a script that writes its argument
// into a file. Set up inside a death-test child: GIO reads its handler database once per process.
class PrivateDesktop {
 public:
  // The process id in the directory name gives each process its own tree.
  PrivateDesktop() : root_(fs::temp_directory_path() / ("qm-opener-" + std::to_string(::getpid()))) {
    const fs::path data = root_ / "data";
    const fs::path config = root_ / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path script = root_ / "record.sh";
    // The script writes to a ".tmp" file and then renames it, so the record file appears only once
    // its text is complete and wait_for_record never reads half of it.
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record_.string() + ".tmp\"\nmv \"" +
                      record_.string() + ".tmp\" \"" + record_.string() + "\"\n");
    // owner_all makes the script executable for the handler to run.
    fs::permissions(script, fs::perms::owner_all);
    write(data / "applications" / "qm-record.desktop",
          "[Desktop Entry]\nType=Application\nName=Record\nNoDisplay=true\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write(config / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=qm-record.desktop\n"
          "x-scheme-handler/mailto=qm-record.desktop\n");
    // Both the home and the system search paths point into the private tree, so only the handler
    // defined here is found.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    setenv("GIO_USE_VFS", "local", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~PrivateDesktop() {
    std::error_code ignored;
    // The error_code overload keeps cleanup from throwing out of the destructor.
    fs::remove_all(root_, ignored);
  }

  // What the handler received, once it has run; empty after ten seconds without it.
  std::string wait_for_record() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(record_)) {
        std::ifstream in(record_);
        return std::string(std::istreambuf_iterator<char>(in), {});
      }
      // Polling every 20 ms gives about 500 checks before the ten-second deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

 private:
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path root_;
  // This member is initialised from root_, which works only because root_ is declared above it.
  fs::path record_ = root_ / "opened.txt";
};

class SystemLinkOpenerDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for each death test, so every child starts with a
  // fresh process in which GIO has read nothing yet.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SystemLinkOpenerDeathTest, HandsTheLinkToTheDesktopsDefaultHandler) {
  // Exit code 2 means the opener reported a failure, and 3 means the handler's record was missing
  // or differed from the link.
  EXPECT_EXIT(
      {
        PrivateDesktop desktop;
        SystemLinkOpener opener;
        const std::string link = "https://example.test/docs?a=1&b=%20#top";
        if (!opener.open_url(link).ok()) std::_Exit(2);
        std::_Exit(desktop.wait_for_record() == link ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SystemLinkOpenerDeathTest, ReportsAMissingHandlerWithADescription) {
  EXPECT_EXIT(
      {
        PrivateDesktop desktop;
        SystemLinkOpener opener;
        const Status opened = opener.open_url("x-no-such-scheme:thing");
        std::_Exit(!opened.ok() && !opened.error().message.empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SystemLinkOpener, RefusesATextWithANulInsteadOfCuttingItShort) {
  SystemLinkOpener opener;
  // The length 26 takes in the NUL and "evil" after it, so a conversion to a C string would have
  // cut the text short at the NUL.
  const Status opened = opener.open_url(std::string_view("https://example.test/\0evil", 26));
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().message.empty());
}

}  // namespace
}  // namespace qm::platform
