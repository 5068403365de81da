#include "base/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/descriptor.h"

namespace qm {
namespace {

bool small_regular(const struct stat& status, std::size_t max_size) {
  return S_ISREG(status.st_mode) && status.st_size >= 0 &&
         static_cast<std::uintmax_t>(status.st_size) <= max_size;
}

}  // namespace

SmallFileCheck check_small_regular_file(const std::filesystem::path& path, std::size_t max_size) {
  struct stat by_name {};
  if (::stat(path.c_str(), &by_name) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? SmallFileCheck::kAbsent : SmallFileCheck::kRefused;
  }
  return small_regular(by_name, max_size) ? SmallFileCheck::kReadable : SmallFileCheck::kRefused;
}

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_size) {
  // A first look by name, so that nothing but a regular file is even opened: opening some devices
  // has effects of its own.
  if (check_small_regular_file(path, max_size) != SmallFileCheck::kReadable) {
    return std::nullopt;
  }
  // The file may have been swapped since. Opening without blocking cannot hang on a FIFO put there
  // meanwhile, and the descriptor's own status decides what is read.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !small_regular(opened, max_size)) {
    return std::nullopt;
  }
  // Reads until the end of the file, and stops as soon as it holds more than the limit: a file that
  // grew meanwhile is refused too.
  std::string text;
  text.reserve(static_cast<std::size_t>(opened.st_size));
  char chunk[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_size - text.size()) {
      return std::nullopt;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace qm
