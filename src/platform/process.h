// Facts about the running process.
#pragma once

#include <string>
#include <vector>

namespace qm::platform {

// The process's command line as the kernel holds it, program name first, byte for byte (no
// decoding: arguments that are not UTF-8 come back as they are).
std::vector<std::string> process_command_line();

}  // namespace qm::platform
