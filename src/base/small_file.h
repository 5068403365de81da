// Reading a small file that the program keeps or consults, without trusting what lies at its path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The whole contents of the regular file at `path` (symbolic links followed), or nothing when there
// is no such file, it cannot be read, or it holds more than `max_size` bytes. Anything else in its
// place (a FIFO, a device such as a link to /dev/zero, a folder, a socket) is not read at all, so
// the caller can neither block on it nor read without end.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path, std::size_t max_size);

}  // namespace qm
