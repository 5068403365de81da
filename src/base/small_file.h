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

// What lies at `path` for the reader above, found without opening anything: nothing (no such path, or
// a link to nothing), a regular file of at most `max_size` bytes, which it reads, or something else,
// which it refuses. For callers that must know whether a file they leave to a library (which opens it
// without such care) is safe to open, or tell a missing file from one that cannot be read.
enum class SmallFileCheck { kAbsent, kReadable, kRefused };
SmallFileCheck check_small_regular_file(const std::filesystem::path& path, std::size_t max_size);

}  // namespace qm
