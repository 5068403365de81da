#include "platform/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/leftover_files.h"
#include "base/small_file.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;

// What a private folder holds: WebKit's file, while it runs and once complete, and the record of the
// claimed name.
constexpr char kWorkingFile[] = "transfer";
constexpr char kPartialWorkingFile[] = "transfer.wkdownload";
constexpr char kClaimRecord[] = "claim";
constexpr std::array<const char*, 3> kPrivateFiles = {kWorkingFile, kPartialWorkingFile, kClaimRecord};
// A file name of at most 255 bytes and its line feed.
constexpr std::size_t kClaimRecordMaxBytes = 256;

Error failure(const std::string& what, const fs::path& path) {
  return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

// Writes the record of the claimed name as a new file in the new private folder open as `folder`.
// Nothing else ever writes there. A record that a crash cut short lacks its final line feed, and
// the clean-up then takes it for no record at all.
Status write_claim_record(int folder, const fs::path& destination) {
  const Descriptor record(
      ::openat(folder, kClaimRecord, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (record.get() < 0) return failure("cannot record the claim of", destination);
  const std::string text = destination.filename().string() + "\n";
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(record.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure("cannot record the claim of", destination);
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// The claimed name that a private folder's record holds, when the record is whole and the name is
// that of a file directly beside the folder.
std::optional<std::string> claimed_name(const fs::path& workspace) {
  std::optional<std::string> text = read_small_regular_file(workspace / kClaimRecord, kClaimRecordMaxBytes);
  if (!text || !text->ends_with('\n')) return std::nullopt;
  text->pop_back();
  if (text->empty() || *text == "." || *text == ".." ||
      text->find_first_of(std::string_view("/\n\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

// Whether the folder open as `folder` holds nothing but regular files of the names a download puts
// in its private folder. A folder that holds anything else is not one of ours, or not one we know.
bool holds_only_download_files(int folder) {
  for (const std::string& name : entry_names(folder)) {
    struct stat status {};
    if (std::find(kPrivateFiles.begin(), kPrivateFiles.end(), name) == kPrivateFiles.end() ||
        ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      return false;
    }
  }
  return true;
}

// Removes `name` in the folder open as `folder` when it is an empty regular file of `user` that no
// running copy of the program holds locked: the claim of a download that a killed run left.
void remove_leftover_claim(int folder, const std::string& name, uid_t user) {
  const Descriptor claim = lock_leftover(folder, name, LeftoverKind::kFile, user);
  struct stat status {};
  if (claim.get() < 0 || ::fstat(claim.get(), &status) != 0 || status.st_size != 0) return;
  (void)::unlinkat(folder, name.c_str(), 0);  // a failure leaves it as it was
}

// Removes the files of the private folder open as `workspace` and then the folder, `name` in the
// folder open as `folder`. A failure leaves the rest for a later start.
void remove_leftover_workspace(int folder, int workspace, const std::string& name) {
  for (const char* file : kPrivateFiles) (void)::unlinkat(workspace, file, 0);
  (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

// DownloadsInProgress --------------------------------------------------------------------------

std::shared_ptr<DownloadsInProgress> DownloadsInProgress::create() {
  return std::shared_ptr<DownloadsInProgress>(new DownloadsInProgress());
}

bool DownloadsInProgress::Files::claim_intact() const {
  struct stat status;
  return ::lstat(destination.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == device &&
         status.st_ino == inode && status.st_size == 0;
}

void DownloadsInProgress::Files::remove() const {
  // The claim first: a private folder whose claim is gone is removed at a later start, whereas a
  // claim whose folder is gone would stay for ever.
  if (claim_intact()) ::unlink(destination.c_str());
  // remove_all removes a symbolic link itself, never what it points to.
  std::error_code ignored;  // Leftovers of a failed download are not worth more than a try.
  fs::remove_all(workspace, ignored);
}

Result<DownloadSlot> DownloadsInProgress::claim(const fs::path& destination) {
  std::lock_guard lock(mutex_);
  if (exiting_) return Error{"the program is exiting"};
  // O_EXCL also refuses a symbolic link at the path, even one that points nowhere.
  Descriptor claim(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (claim.get() < 0) return failure("cannot create", destination);
  hold_in_use(claim.get());
  struct stat status;
  if (::fstat(claim.get(), &status) != 0) {
    Error error = failure("cannot read", destination);
    ::unlink(destination.c_str());
    return error;
  }
  std::string workspace = (destination.parent_path() / kDownloadFolderPrefix).string() + "XXXXXX";
  if (::mkdtemp(workspace.data()) == nullptr) {
    Error error = failure("cannot create a folder beside", destination);
    ::unlink(destination.c_str());
    return error;
  }
  Files files{destination,
              workspace,
              status.st_dev,
              status.st_ino,
              std::move(claim),
              Descriptor(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  if (files.folder.get() >= 0) hold_in_use(files.folder.get());
  Status recorded = files.folder.get() >= 0 ? write_claim_record(files.folder.get(), destination)
                                            : Status(failure("cannot open", workspace));
  if (!recorded.ok()) {
    files.remove();
    return recorded.error();
  }
  in_progress_.emplace(workspace, std::move(files));
  return DownloadSlot(shared_from_this(), destination, workspace);
}

Status DownloadsInProgress::settle(const std::string& workspace) {
  std::lock_guard lock(mutex_);
  const auto found = in_progress_.find(workspace);
  if (found == in_progress_.end()) return Error{"the download in " + workspace + " has ended already"};
  const Files files = std::move(found->second);
  in_progress_.erase(found);
  const fs::path working = fs::path(workspace) / kWorkingFile;
  struct stat status;
  if (::lstat(working.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    files.remove();
    return Error{"no finished file for " + files.destination.string()};
  }
  if (!files.claim_intact()) {
    files.remove();
    return Error{files.destination.string() + " was taken while the download ran"};
  }
  if (::rename(working.c_str(), files.destination.c_str()) != 0) {
    Error error = failure("cannot move the download to", files.destination);
    files.remove();
    return error;
  }
  std::error_code ignored;  // An empty private folder left behind holds nothing of the user's.
  fs::remove_all(workspace, ignored);
  return {};
}

void DownloadsInProgress::abandon(const std::string& workspace) {
  std::lock_guard lock(mutex_);
  const auto found = in_progress_.find(workspace);
  // Only a download still listed is the slot's to remove: the exit path may have removed it already.
  if (found == in_progress_.end()) return;
  found->second.remove();
  in_progress_.erase(found);
}

void DownloadsInProgress::remove_in_progress() {
  std::lock_guard lock(mutex_);
  exiting_ = true;
  for (const auto& [workspace, files] : in_progress_) files.remove();
  in_progress_.clear();
}

void DownloadsInProgress::remove_leftovers(const fs::path& folder) {
  const Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.get() < 0) return;  // a folder that cannot be read has nothing we can remove
  const uid_t user = ::geteuid();
  for (const std::string& name : unique_names_in(folder_fd.get(), kDownloadFolderPrefix)) {
    std::lock_guard lock(mutex_);
    if (in_progress_.contains((folder / name).string())) continue;
    const Descriptor workspace = lock_leftover(folder_fd.get(), name, LeftoverKind::kFolder, user);
    if (workspace.get() < 0 || !holds_only_download_files(workspace.get())) continue;
    // The claim first, as on the way out (see Files::remove).
    if (std::optional<std::string> claimed = claimed_name(folder / name)) {
      remove_leftover_claim(folder_fd.get(), *claimed, user);
    }
    remove_leftover_workspace(folder_fd.get(), workspace.get(), name);
  }
}

// DownloadSlot ---------------------------------------------------------------------------------

DownloadSlot::DownloadSlot(std::shared_ptr<DownloadsInProgress> downloads, fs::path destination,
                           fs::path workspace)
    : downloads_(std::move(downloads)),
      destination_(std::move(destination)),
      workspace_(std::move(workspace)) {}

DownloadSlot::DownloadSlot(DownloadSlot&& other) noexcept
    : downloads_(std::move(other.downloads_)),
      destination_(std::move(other.destination_)),
      workspace_(std::move(other.workspace_)) {}

DownloadSlot& DownloadSlot::operator=(DownloadSlot&& other) noexcept {
  if (this != &other) {
    abandon();
    downloads_ = std::move(other.downloads_);
    destination_ = std::move(other.destination_);
    workspace_ = std::move(other.workspace_);
  }
  return *this;
}

DownloadSlot::~DownloadSlot() { abandon(); }

fs::path DownloadSlot::working_file() const { return workspace_ / kWorkingFile; }

Status DownloadSlot::settle() {
  if (!downloads_) return Error{"the download of " + destination_.string() + " has ended already"};
  return std::exchange(downloads_, nullptr)->settle(workspace_.string());
}

void DownloadSlot::abandon() {
  if (downloads_) std::exchange(downloads_, nullptr)->abandon(workspace_.string());
}

bool ended_short(std::uint64_t received, std::uint64_t announced, bool content_encoded) {
  return !content_encoded && announced > 0 && received < announced;
}

}  // namespace qm::platform
