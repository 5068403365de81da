// Putting a downloaded update in place of the program's executable.
//
// The package is written to a temporary file in the executable's own folder, so that the final
// rename stays on one file system and replaces the executable in one step: a process that starts the
// program sees either the old file or the new one, never a part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace qm::platform {

// A new, empty, unguessably named file beside the executable. It is removed when it goes away unless
// it was installed.
class PackageFile {
 public:
  // Fails when the folder cannot take a new file (for instance a system folder the user cannot write).
  [[nodiscard]] static Result<PackageFile> create_beside(const std::filesystem::path& executable);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] Status append(std::span<const std::uint8_t> bytes);

  // Gives the file the executable's permission bits, flushes it to disk, renames it over the
  // executable and flushes the folder. On failure the executable is untouched and the file is
  // removed when this object goes.
  [[nodiscard]] Status install_over(const std::filesystem::path& executable);

 private:
  PackageFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void discard();

  int fd_ = -1;
  std::filesystem::path path_;
  bool installed_ = false;
};

}  // namespace qm::platform
