#include "platform/download_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::platform {

Status claim_new_file(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link at the path, even one that points nowhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Error{"cannot create " + path.string() + ": " + std::strerror(errno)};
  ::close(fd);
  return {};
}

bool ended_short(std::uint64_t received, std::uint64_t announced, bool content_encoded) {
  return !content_encoded && announced > 0 && received < announced;
}

}  // namespace qm::platform
