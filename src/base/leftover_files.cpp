/*
 * Candidate names come from listing a folder descriptor and keeping only the prefix followed by
 * six ASCII letters or digits. lock_leftover stats, opens and flock-locks one candidate, and
 * returns a live descriptor only if every check passes. hold_in_use is how a running copy keeps
 * its own files from ever passing that lock.
 */
#include "base/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace qm {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_kind(mode_t mode, LeftoverKind kind) {
  return kind == LeftoverKind::kFile ? S_ISREG(mode) : S_ISDIR(mode);
}

}  // namespace

bool is_unique_name(std::string_view name, std::string_view prefix) {
  // With prefix "tmp." only names of exactly ten characters qualify, such as "tmp.a1B2c3".
  if (name.size() != prefix.size() + kUniqueNameChars || !name.starts_with(prefix)) return false;
  const std::string_view unique = name.substr(prefix.size());
  return std::all_of(unique.begin(), unique.end(), is_ascii_alnum);
}

std::vector<std::string> entry_names(int folder) {
  std::vector<std::string> names;
  // The descriptor is duplicated because fdopendir takes ownership and closedir closes it; the
  // caller's own descriptor stays open.
  const int listing_fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);  // owns the descriptor from here on
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

std::vector<std::string> unique_names_in(int folder, std::string_view prefix) {
  std::vector<std::string> names = entry_names(folder);
  std::erase_if(names, [prefix](const std::string& name) { return !is_unique_name(name, prefix); });
  return names;
}

// The lock's result is discarded; the run carries on either way.
void hold_in_use(int fd) { (void)::flock(fd, LOCK_EX | LOCK_NB); }

Descriptor lock_leftover(int folder, const std::string& name, LeftoverKind kind, uid_t user) {
  // A first look by name, so that nothing else (a device) is even opened.
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Descriptor(-1);
  if (!is_kind(named.st_mode, kind) || named.st_uid != user) return Descriptor(-1);
  // O_NONBLOCK stops the open from hanging if a FIFO replaced the file after the stat. O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const int flags = kind == LeftoverKind::kFile ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDONLY | O_DIRECTORY;
  Descriptor opened(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) return Descriptor(-1);
  // It must still be what was looked at.
  struct stat status {};
  // Comparing device and inode with the first stat catches an entry that was replaced between the
  // two calls.
  if (::fstat(opened.get(), &status) != 0 || status.st_dev != named.st_dev || status.st_ino != named.st_ino) {
    return Descriptor(-1);
  }
  // A copy of the program that still uses it holds it locked.
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) return Descriptor(-1);
  return opened;
}

}  // namespace qm
