#include "platform/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/descriptor.h"
#include "base/leftover_files.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

Error system_error(std::string_view what, const fs::path& path, int error) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

}  // namespace

// PackageFolder --------------------------------------------------------------------------------

std::shared_ptr<PackageFolder> PackageFolder::beside(fs::path executable) {
  return std::shared_ptr<PackageFolder>(new PackageFolder(std::move(executable)));
}

fs::path PackageFolder::folder() const {
  return executable_.has_parent_path() ? executable_.parent_path() : fs::path(".");
}

std::string PackageFolder::package_prefix() const {
  return "." + executable_.filename().string() + ".update-";
}

Result<PackageFile> PackageFolder::create_package() {
  std::lock_guard lock(mutex_);
  if (exiting_) return Error{"the program is exiting"};
  std::string pattern = (folder() / (package_prefix() + std::string(kUniqueNameChars, 'X'))).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create the update file in", folder(), errno);
  // The lock keeps other running copies of the program from taking the file for a leftover.
  hold_in_use(fd);
  fs::path path(pattern);
  in_progress_.insert(path.filename().string());
  return PackageFile(shared_from_this(), fd, std::move(path));
}

void PackageFolder::remove_in_progress() {
  std::lock_guard lock(mutex_);
  exiting_ = true;
  // Failures are dropped: on the way out nothing more can be done, and a later start tries again.
  for (const std::string& name : in_progress_) (void)::unlink((folder() / name).c_str());
  in_progress_.clear();
}

void PackageFolder::remove_leftovers() {
  Descriptor folder_fd(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return;  // a folder that cannot be read has nothing we can remove
  const uid_t user = ::geteuid();
  for (const std::string& name : unique_names_in(folder_fd.get(), package_prefix())) {
    std::lock_guard lock(mutex_);
    if (in_progress_.contains(name)) continue;
    // A failure leaves it for a later start.
    if (lock_leftover(folder_fd.get(), name, LeftoverKind::kFile, user).get() >= 0) {
      (void)::unlinkat(folder_fd.get(), name.c_str(), 0);
    }
  }
}

// PackageFile ----------------------------------------------------------------------------------

PackageFile::PackageFile(PackageFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      installed_(std::exchange(other.installed_, false)) {}

PackageFile& PackageFile::operator=(PackageFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, {});
    installed_ = std::exchange(other.installed_, false);
  }
  return *this;
}

PackageFile::~PackageFile() { discard(); }

void PackageFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (folder_ && !path_.empty()) {
    std::lock_guard lock(folder_->mutex_);
    // Only a name still listed is this file's to remove: the exit path may have removed it already.
    if (folder_->in_progress_.erase(path_.filename().string()) > 0 && !installed_) ::unlink(path_.c_str());
  }
  path_.clear();
  folder_.reset();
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

Status PackageFile::install() {
  const fs::path& executable = folder_->executable();
  struct stat old {};
  if (::stat(executable.c_str(), &old) != 0)
    return system_error("cannot read the mode of", executable, errno);
  if (::fchmod(fd_, old.st_mode & 07777) != 0) return system_error("cannot set the mode of", path_, errno);
  if (::fsync(fd_) != 0) return system_error("cannot flush", path_, errno);
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) return system_error("cannot close", path_, errno);
  {
    std::lock_guard lock(folder_->mutex_);
    const std::string name = path_.filename().string();
    if (!folder_->in_progress_.contains(name)) return Error{"the program is exiting"};
    if (::rename(path_.c_str(), executable.c_str()) != 0)
      return system_error("cannot replace", executable, errno);
    installed_ = true;
    folder_->in_progress_.erase(name);
  }
  // The rename is in place; a folder that cannot be flushed does not undo it, so the failure is dropped.
  Descriptor folder(::open(folder_->folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) (void)::fsync(folder.get());
  return {};
}

}  // namespace qm::platform
