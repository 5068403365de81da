// Replacing a file's contents so that readers see either the old or the new file, never a part.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qm {

// Writes `contents` to a new file beside `path`, flushes it to disk and renames it over `path`.
// Missing parent folders are created. A file that exists keeps its permission bits; a new one gets the
// usual 0666 less the umask. On failure `path` is untouched and no temporary file is left behind.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace qm
