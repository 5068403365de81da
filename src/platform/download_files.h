// The file side of the webview's downloads: where a download is written while it runs, how the
// finished file takes its place, and telling a transfer that ended early from a complete one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qm::platform {

// WebKit writes a download to "<destination>.wkdownload" and renames it to the destination once the
// transfer is complete. Other WebKit browsers keep their downloads in progress under the same name.
inline constexpr std::string_view kPartialDownloadSuffix = ".wkdownload";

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
class DownloadSlot {
 public:
  // Claims `destination` and makes the private folder beside it. Fails, touching nothing, when
  // anything at all is at `destination` (a file, folder, FIFO or symbolic link, dangling or not), or
  // when its folder is missing or not writable.
  [[nodiscard]] static Result<DownloadSlot> claim(const std::filesystem::path& destination);

  DownloadSlot(DownloadSlot&& other) noexcept;
  DownloadSlot& operator=(DownloadSlot&& other) noexcept;
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
  // Abandons a slot that was neither settled nor abandoned.
  ~DownloadSlot();

  const std::filesystem::path& destination() const { return destination_; }
  // Where WebKit is to write the download: the destination's name in the private folder.
  std::filesystem::path working_file() const;

  // Renames the finished working file over the claim and removes the private folder. Fails, and
  // abandons the slot, when the working file is not a regular file or the claim is no longer this
  // slot's own empty file (something removed or replaced it meanwhile); whatever is at the
  // destination then stays as it is.
  [[nodiscard]] Status settle();

  // Removes the private folder with whatever is in it, and the claim while it is still this slot's
  // own empty file. Does nothing once the slot is settled or abandoned.
  void abandon();

 private:
  DownloadSlot(std::filesystem::path destination, std::filesystem::path workspace, dev_t device, ino_t inode);
  bool claim_intact() const;

  std::filesystem::path destination_;
  std::filesystem::path workspace_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool done_ = true;
};

// Whether a transfer that the webview reported as finished ended before the length its response
// announced. `announced` is 0 when the response named no length. A body sent with a content encoding
// is counted after decoding, so its announced length says nothing about the bytes received.
bool ended_short(std::uint64_t received, std::uint64_t announced, bool content_encoded);

}  // namespace qm::platform
