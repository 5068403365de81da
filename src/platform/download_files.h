// The file side of the webview's downloads: claiming a destination before the webview writes to it,
// and telling a transfer that ended early from a complete one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace qm::platform {

// WebKit writes a download to "<destination>.wkdownload" and renames it to the destination once the
// transfer is complete. Other WebKit browsers keep their downloads in progress under the same name.
inline constexpr std::string_view kPartialDownloadSuffix = ".wkdownload";

// Creates an empty file at `path` when nothing at all is there (no file, folder or symbolic link,
// dangling or not). Fails, touching nothing, when something is, or when the folder is missing or
// not writable. One check and creation in a single step, so two downloads can never claim the same
// name.
[[nodiscard]] Status claim_new_file(const std::filesystem::path& path);

// Whether a transfer that the webview reported as finished ended before the length its response
// announced. `announced` is 0 when the response named no length. A body sent with a content encoding
// is counted after decoding, so its announced length says nothing about the bytes received.
bool ended_short(std::uint64_t received, std::uint64_t announced, bool content_encoded);

}  // namespace qm::platform
