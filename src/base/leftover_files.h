// Temporary files and folders that the program makes beside other files while it works, named by a
// fixed prefix and six random letters and digits (mkstemp, mkdtemp): telling them by name, and finding
// those that a run which could not clean up after itself (killed, crashed, the power gone) left behind.
//
// A run holds each of its own locked (flock) while it uses it, so that another running copy of the
// program never takes it for a leftover. The lock goes with the process, however it ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/descriptor.h"

namespace qm {

// The six characters that mkstemp and mkdtemp put in place of "XXXXXX" are ASCII letters and digits.
inline constexpr std::size_t kUniqueNameChars = 6;

// Whether `name` is exactly `prefix` followed by six ASCII letters and digits; nothing longer or shorter.
bool is_unique_name(std::string_view name, std::string_view prefix);

// The names in the folder open as `folder`, without "." and "..".
std::vector<std::string> entry_names(int folder);

// The names in the folder open as `folder` that is_unique_name accepts.
std::vector<std::string> unique_names_in(int folder, std::string_view prefix);

// Locks a file or folder that this run made, for as long as it uses it. Where the file system offers
// no locks, only the protection from other running copies is lost.
void hold_in_use(int fd);

enum class LeftoverKind { kFile, kFolder };

// Opens `name` in the folder open as `folder`, and locks it, when it is a regular file or a folder
// (as `kind` says) of `user` that no running process holds locked; otherwise an empty descriptor.
// Nothing is followed through a link (a link by that name is refused, and so is whatever it points
// to), and something swapped in meanwhile (a FIFO) cannot block the call.
Descriptor lock_leftover(int folder, const std::string& name, LeftoverKind kind, uid_t user);

}  // namespace qm
