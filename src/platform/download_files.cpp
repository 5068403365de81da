#include "platform/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/descriptor.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// The private folder's name; hidden, and never a name the download names take, which cannot begin
// with a full stop.
constexpr std::string_view kWorkspaceTemplate = ".quillmarsh-download-XXXXXX";

Error failure(const std::string& what, const fs::path& path) {
  return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

}  // namespace

Result<DownloadSlot> DownloadSlot::claim(const fs::path& destination) {
  // O_EXCL also refuses a symbolic link at the path, even one that points nowhere.
  const Descriptor claimed(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  struct stat status;
  if (claimed.get() < 0) return failure("cannot create", destination);
  if (::fstat(claimed.get(), &status) != 0) {
    Error error = failure("cannot read", destination);
    ::unlink(destination.c_str());
    return error;
  }
  std::string workspace = (destination.parent_path() / kWorkspaceTemplate).string();
  if (::mkdtemp(workspace.data()) == nullptr) {
    Error error = failure("cannot create a folder beside", destination);
    ::unlink(destination.c_str());
    return error;
  }
  return DownloadSlot(destination, workspace, status.st_dev, status.st_ino);
}

DownloadSlot::DownloadSlot(fs::path destination, fs::path workspace, dev_t device, ino_t inode)
    : destination_(std::move(destination)),
      workspace_(std::move(workspace)),
      device_(device),
      inode_(inode),
      done_(false) {}

DownloadSlot::DownloadSlot(DownloadSlot&& other) noexcept
    : destination_(std::move(other.destination_)),
      workspace_(std::move(other.workspace_)),
      device_(other.device_),
      inode_(other.inode_),
      done_(std::exchange(other.done_, true)) {}

DownloadSlot& DownloadSlot::operator=(DownloadSlot&& other) noexcept {
  if (this != &other) {
    abandon();
    destination_ = std::move(other.destination_);
    workspace_ = std::move(other.workspace_);
    device_ = other.device_;
    inode_ = other.inode_;
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

DownloadSlot::~DownloadSlot() { abandon(); }

fs::path DownloadSlot::working_file() const { return workspace_ / destination_.filename(); }

bool DownloadSlot::claim_intact() const {
  struct stat status;
  return ::lstat(destination_.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == device_ &&
         status.st_ino == inode_ && status.st_size == 0;
}

Status DownloadSlot::settle() {
  if (done_) return Error{"the download of " + destination_.string() + " has ended already"};
  const fs::path working = working_file();
  struct stat status;
  if (::lstat(working.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    abandon();
    return Error{"no finished file for " + destination_.string()};
  }
  if (!claim_intact()) {
    abandon();
    return Error{destination_.string() + " was taken while the download ran"};
  }
  if (::rename(working.c_str(), destination_.c_str()) != 0) {
    Error error = failure("cannot move the download to", destination_);
    abandon();
    return error;
  }
  std::error_code ignored;  // An empty private folder left behind holds nothing of the user's.
  fs::remove_all(workspace_, ignored);
  done_ = true;
  return {};
}

void DownloadSlot::abandon() {
  if (done_) return;
  done_ = true;
  // remove_all removes a symbolic link itself, never what it points to.
  std::error_code ignored;  // Leftovers of a failed download are not worth more than a try.
  fs::remove_all(workspace_, ignored);
  if (claim_intact()) ::unlink(destination_.c_str());
}

bool ended_short(std::uint64_t received, std::uint64_t announced, bool content_encoded) {
  return !content_encoded && announced > 0 && received < announced;
}

}  // namespace qm::platform
