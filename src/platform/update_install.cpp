#include "platform/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

Error system_error(std::string_view what, const fs::path& path, int error) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

fs::path folder_of(const fs::path& executable) {
  return executable.has_parent_path() ? executable.parent_path() : fs::path(".");
}

}  // namespace

Result<PackageFile> PackageFile::create_beside(const fs::path& executable) {
  std::string pattern =
      (folder_of(executable) / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create the update file in", folder_of(executable), errno);
  return PackageFile(fd, fs::path(pattern));
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      installed_(std::exchange(other.installed_, false)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    installed_ = std::exchange(other.installed_, false);
  }
  return *this;
}

PackageFile::~PackageFile() { discard(); }

void PackageFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!installed_ && !path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status PackageFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error("cannot write", path_, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status PackageFile::install_over(const fs::path& executable) {
  struct stat old {};
  if (::stat(executable.c_str(), &old) != 0)
    return system_error("cannot read the mode of", executable, errno);
  if (::fchmod(fd_, old.st_mode & 07777) != 0) return system_error("cannot set the mode of", path_, errno);
  if (::fsync(fd_) != 0) return system_error("cannot flush", path_, errno);
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return system_error("cannot close", path_, errno);
  if (::rename(path_.c_str(), executable.c_str()) != 0)
    return system_error("cannot replace", executable, errno);
  installed_ = true;
  // The rename is in place; a folder that cannot be flushed does not undo it, so the failure is dropped.
  const int folder = ::open(folder_of(executable).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace qm::platform
