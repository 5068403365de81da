#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "base/digest.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

Error system_error(std::string_view what, const fs::path& path, int error) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(error)};
}

// Closes the descriptor and removes the temporary file unless the rename has taken place.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close_fd();
    if (!renamed_) {
      ::unlink(path_.c_str());
    }
  }

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  void mark_renamed() { renamed_ = true; }
  int close_fd() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
  fs::path path_;
  bool renamed_ = false;
};

Status write_all(int fd, std::string_view contents, const fs::path& path) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return system_error("cannot write", path, errno);
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. A folder that cannot be synced does not undo a finished write.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);  // dropped: the new contents are already in place
    ::close(fd);
  }
}

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view contents) {
  if (!path.has_filename()) {
    return Error{"cannot write " + path.string() + ": not a file name"};
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return Error{"cannot create folder " + folder.string() + ": " + ec.message()};
  }

  // A fresh, unguessable name in the same folder, so that the rename stays on one file system.
  int fd = -1;
  fs::path temp;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random_u64()));
    std::string name = ".";
    name += path.filename().string();
    name += suffix;
    temp = folder / name;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      return system_error("cannot create", temp, errno);
    }
  }
  if (fd < 0) {
    return Error{"cannot create a temporary file in " + folder.string()};
  }
  TempFile file(fd, temp);

  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod(file.fd(), existing.st_mode & 07777);  // dropped: the umask default is a safe fallback
  }
  if (Status written = write_all(file.fd(), contents, temp); !written.ok()) {
    return written;
  }
  if (::fsync(file.fd()) != 0) {
    return system_error("cannot flush", temp, errno);
  }
  if (file.close_fd() != 0) {
    return system_error("cannot close", temp, errno);
  }
  if (::rename(file.path().c_str(), path.c_str()) != 0) {
    return system_error("cannot replace", path, errno);
  }
  file.mark_renamed();
  sync_folder(folder);
  return {};
}

}  // namespace qm
