/*
 * Tests check_small_regular_file and read_small_regular_file on files built in a fresh temporary
 * folder for each test. Each table case makes one kind of path, then both functions must agree: a
 * regular file within the limit, reached directly or through a link, is readable and read whole.
 * Anything larger, and any FIFO, device, folder or socket, is refused, and a missing path or
 * dangling link counts as absent. Reads run with a time bound so that a reader blocked on a FIFO
 * fails the test instead of hanging it.
 */
#include "base/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The size limit passed to both functions; the table builds files of exactly this size and one
// byte over it.
constexpr std::size_t kLimit = 4096;

class SmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the buffer must be writable and then holds the
    // folder's path.
    char pattern[] = "/tmp/qm-small-file-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(root_, ignored);
  }

  void write(const fs::path& path, const std::string& text) const {
    // O_TRUNC makes a second write to the same path replace the contents rather than extend them.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  // Reads `path` on a thread of its own and waits a bounded time for the answer. A reader stuck on a
  // FIFO is set free by a writer that comes and goes, and the test fails.
  std::optional<std::string> read_bounded(const fs::path& path) const {
    // The lambda copies `path`, so the reading thread keeps its own path even while this call is
    // still waiting.
    auto answer = std::async(std::launch::async, [path] { return read_small_regular_file(path, kLimit); });
    if (answer.wait_for(10s) == std::future_status::ready) return answer.get();
    ADD_FAILURE() << "reading " << path << " blocked";
    // Opening a FIFO for writing releases a reader blocked in open; the loop repeats every 100 ms
    // until the read returns, so the test ends with a failure rather than hanging.
    while (answer.wait_for(100ms) != std::future_status::ready) {
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    return answer.get();
  }

  fs::path root_;
};

// One table row: the expected read result (nullopt when nothing may be read) and the expected
// check result.
struct ReadCase {
  const char* name;
  std::function<void(const fs::path& path)> make;
  std::optional<std::string> read;
  SmallFileCheck check;
};

TEST_F(SmallFile, ReadsOnlyARegularFileUpToTheLimitAndTellsWhatItWouldRead) {
  // Exactly kLimit bytes must still be read; adding one "b" makes the file one byte too large.
  const std::string at_limit(kLimit, 'a');
  const std::vector<ReadCase> cases = {
      {"small file", [&](const fs::path& p) { write(p, "{\"a\": 1}\n"); }, "{\"a\": 1}\n",
       SmallFileCheck::kReadable},
      {"empty file", [&](const fs::path& p) { write(p, ""); }, "", SmallFileCheck::kReadable},
      {"exactly the limit", [&](const fs::path& p) { write(p, at_limit); }, at_limit,
       SmallFileCheck::kReadable},
      {"one byte over the limit", [&](const fs::path& p) { write(p, at_limit + "b"); }, std::nullopt,
       SmallFileCheck::kRefused},
      {"far over the limit", [&](const fs::path& p) { write(p, std::string(kLimit * 300, 'c')); },
       std::nullopt, SmallFileCheck::kRefused},
      {"link to a small file",
       [&](const fs::path& p) {
         // The link target gets a fixed name beside the numbered case files, so it cannot collide
         // with them.
         write(root_ / "target", "linked");
         fs::create_symlink(root_ / "target", p);
       },
       "linked", SmallFileCheck::kReadable},
      {"missing", [](const fs::path&) {}, std::nullopt, SmallFileCheck::kAbsent},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(root_ / "nowhere", p); }, std::nullopt,
       SmallFileCheck::kAbsent},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt,
       SmallFileCheck::kRefused},
      {"link to a FIFO",
       [&](const fs::path& p) {
         ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
         fs::create_symlink(root_ / "pipe", p);
       },
       std::nullopt, SmallFileCheck::kRefused},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, std::nullopt,
       SmallFileCheck::kRefused},
      {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, std::nullopt,
       SmallFileCheck::kRefused},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt, SmallFileCheck::kRefused},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The zero-initialised address and the copy bound of size - 1 keep sun_path terminated.
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       std::nullopt, SmallFileCheck::kRefused},
  };
  // Numbers the case files so that each case gets a path of its own in the shared folder.
  int index = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / ("file-" + std::to_string(index++));
    // An ASSERT inside the lambda returns only from the lambda, so this check stops the loop when
    // setup failed.
    ASSERT_NO_FATAL_FAILURE(c.make(path));
    EXPECT_EQ(check_small_regular_file(path, kLimit), c.check);
    // The read runs after the check on the same path, so a check that blocked on a FIFO would
    // already have hung the test.
    EXPECT_EQ(read_bounded(path), c.read);
  }
}

}  // namespace
}  // namespace qm
