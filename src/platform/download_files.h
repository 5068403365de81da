// The file side of the webview's downloads: where a download is written while it runs, how the
// finished file takes its place, what is removed when the program ends meanwhile or after it was
// killed, and telling a transfer that ended early from a complete one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/descriptor.h"
#include "base/result.h"

namespace qm::platform {

// WebKit writes a download to "<destination>.wkdownload" and renames it to the destination once the
// transfer is complete. Other WebKit browsers keep their downloads in progress under the same name.
inline constexpr std::string_view kPartialDownloadSuffix = ".wkdownload";

// The private folders of downloads in progress are ".quillmarsh-download-" and six letters and
// digits; hidden, and never a name the download names take, which cannot begin with a full stop.
inline constexpr std::string_view kDownloadFolderPrefix = ".quillmarsh-download-";

class DownloadsInProgress;

// The files of one download, from the moment its name is chosen until the file is in place.
//
// WebKit (2.50) does not create its partial file exclusively. When something is already at
// "<destination>.wkdownload", it writes the download through a symbolic link there (creating the
// file that a dangling one points to), or keeps a file there as "<destination>.wkdownload~" (deleting
// whatever had that name before) and leaves it behind; at the end it renames the partial name, link
// or not, onto the destination. Told not to replace an existing destination, it fails and deletes
// that file. Checking the names beforehand leaves a moment in which something can appear there.
//
// So WebKit never writes into the download folder itself. The chosen name is claimed at once with
// an empty file of our own, so that nothing else takes it meanwhile, and WebKit writes into a new
// private folder (mode 0700, random name) beside it, in which nothing can have been planted. Once the
// transfer is complete, the file is renamed over the claim: a rename moves a directory entry and
// never follows a link, and the folder is the same, so the move cannot fail half-way.
//
// The private folder holds only WebKit's file ("transfer", "transfer.wkdownload" while it runs) and
// the record "claim", the claimed file's name and a line feed, so that a later start can tell which
// claim a killed run left beside it. The folder and the claim stay locked while the download runs.
class DownloadSlot {
 public:
  DownloadSlot(DownloadSlot&& other) noexcept;
  DownloadSlot& operator=(DownloadSlot&& other) noexcept;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  // Abandons a slot that was neither settled nor abandoned.
  ~DownloadSlot();

  const std::filesystem::path& destination() const { return destination_; }
  // Where WebKit is to write the download, in the private folder.
  std::filesystem::path working_file() const;

  // Renames the finished working file over the claim and removes the private folder. Fails, and
  // abandons the slot, when the working file is not a regular file or the claim is no longer this
  // slot's own empty file (something removed or replaced it meanwhile), and once the program's exit
  // has removed the download; whatever is at the destination then stays as it is.
  [[nodiscard]] Status settle();

  // Removes the claim while it is still this slot's own empty file, and the private folder with
  // whatever is in it. Does nothing once the slot is settled or abandoned.
  void abandon();

 private:
  friend class DownloadsInProgress;
  DownloadSlot(std::shared_ptr<DownloadsInProgress> downloads, std::filesystem::path destination,
               std::filesystem::path workspace);

  std::shared_ptr<DownloadsInProgress> downloads_;
  std::filesystem::path destination_;
  std::filesystem::path workspace_;
};

// This process's downloads in progress, so that an exit removes their files, and a clean-up at start
// leaves them alone. Shared by every window of the process; safe to use from any thread.
class DownloadsInProgress : public std::enable_shared_from_this<DownloadsInProgress> {
 public:
  [[nodiscard]] static std::shared_ptr<DownloadsInProgress> create();

  // Claims `destination` and makes the private folder beside it. Fails, touching nothing, when
  // anything at all is at `destination` (a file, folder, FIFO or symbolic link, dangling or not), when
  // its folder is missing or not writable, and once `remove_in_progress` has run.
  [[nodiscard]] Result<DownloadSlot> claim(const std::filesystem::path& destination);

  // For the exit path: removes the files of every download in progress as their slots' `abandon`
  // would, and refuses new claims from now on. WebKit may go on writing a transfer meanwhile, into a
  // file without a name, which goes with the process.
  void remove_in_progress();

  // Removes what downloads of runs that could not clean up after themselves left in `folder`: private
  // folders of this user named as `claim` names them, holding nothing but what a download puts
  // there, each with the claim its record names while that is still an empty regular file of this
  // user. Never follows a link, and skips this process's downloads in progress and whatever another
  // running copy of the program still uses (it holds them locked).
  void remove_leftovers(const std::filesystem::path& folder);

 private:
  friend class DownloadSlot;
  // The files of one download in progress: its claim, known by its device and inode, and its private
  // folder. The descriptors hold the locks that keep other running copies away.
  struct Files {
    std::filesystem::path destination;
    std::filesystem::path workspace;
    dev_t device = 0;
    ino_t inode = 0;
    Descriptor claim;
    Descriptor folder;
    bool claim_intact() const;
    void remove() const;
  };

  DownloadsInProgress() = default;
  Status settle(const std::string& workspace);
  void abandon(const std::string& workspace);

  // Guards the map and the flag, and is held around every claim, settling and removal, so that none
  // of these interleaves with another.
  std::mutex mutex_;
  std::map<std::string, Files> in_progress_;  // by private folder
  bool exiting_ = false;
};

// Whether a transfer that the webview reported as finished ended before the length its response
// announced. `announced` is 0 when the response named no length. A body sent with a content encoding
// is counted after decoding, so its announced length says nothing about the bytes received.
bool ended_short(std::uint64_t received, std::uint64_t announced, bool content_encoded);

}  // namespace qm::platform
