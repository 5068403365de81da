// A default handler for links that records what it is given instead of opening it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace qm::e2e {

// Makes a script the session's default handler for web, mail, telephone, file, data and javascript
// links: it appends each link it is given, one per line, to the returned file. Being the handler of
// the schemes that must not be opened too, it also records any of those that wrongly are.
std::filesystem::path install_recording_link_handler(const DesktopSession& session);

// The lines of `path` once it holds at least `count` of them, or what it holds at the deadline.
std::vector<std::string> wait_for_lines(const std::filesystem::path& path, std::size_t count,
                                        std::chrono::milliseconds timeout);

}  // namespace qm::e2e
