// Putting a downloaded update in place of the program's executable.
//
// The package is written to a temporary file in the executable's own folder, so that the final
// rename stays on one file system and replaces the executable in one step: a process that starts the
// program sees either the old file or the new one, never a part.
//
// Those temporary files are named ".<executable>.update-XXXXXX" (six letters and digits). A package
// still in progress when the program exits is removed on the way out; one left by a process that
// could not clean up after itself (killed, crashed, the power gone) is removed at a later start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "base/result.h"

namespace qm::platform {

class PackageFolder;

// A new, empty, unguessably named file beside the executable. It is removed when it goes away unless
// it was installed.
class PackageFile {
 public:
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] Status append(std::span<const std::uint8_t> bytes);

  // Gives the file the executable's permission bits, flushes it to disk, renames it over the
  // executable and flushes the folder. On failure (also when the program began to exit meanwhile) the
  // executable is untouched and the file is removed when this object goes.
  [[nodiscard]] Status install();

 private:
  friend class PackageFolder;
  PackageFile(std::shared_ptr<PackageFolder> folder, int fd, std::filesystem::path path)
      : folder_(std::move(folder)), fd_(fd), path_(std::move(path)) {}
  void discard();

  std::shared_ptr<PackageFolder> folder_;
  int fd_ = -1;
  std::filesystem::path path_;
  bool installed_ = false;
};

// The executable's folder as the place where its update packages are written. It keeps the names of
// this process's packages in progress, so that an exit can remove them and a clean-up at start
// leaves them alone. Shared by every updater of the process; safe to use from any thread.
class PackageFolder : public std::enable_shared_from_this<PackageFolder> {
 public:
  [[nodiscard]] static std::shared_ptr<PackageFolder> beside(std::filesystem::path executable);

  const std::filesystem::path& executable() const { return executable_; }

  // A new package file. Fails when the folder cannot take a new file (for instance a system folder the
  // user cannot write), and once `remove_in_progress` has run.
  [[nodiscard]] Result<PackageFile> create_package();

  // For the exit path: removes every package of this process that is still in progress and refuses
  // new ones from now on. A transfer that is writing to one of them meanwhile goes on writing into a
  // file without a name, which goes with the process; its install then fails.
  void remove_in_progress();

  // Removes what earlier runs left: regular files of this user, named exactly as `create_package`
  // names them, never through a link. Skips this process's own packages in progress and any package
  // that another running copy of the program is still writing (it holds a lock on it).
  void remove_leftovers();

 private:
  friend class PackageFile;
  explicit PackageFolder(std::filesystem::path executable) : executable_(std::move(executable)) {}
  std::filesystem::path folder() const;
  std::string package_prefix() const;

  const std::filesystem::path executable_;
  // Guards the names and the flag, and is held around every creation, removal and install of a
  // package, so that none of these interleaves with another on the same name.
  std::mutex mutex_;
  std::set<std::string> in_progress_;  // file names in the folder
  bool exiting_ = false;
};

}  // namespace qm::platform
