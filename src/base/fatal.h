// The one way the program stops on a failure it cannot go on from.
#pragma once

#include <string_view>

namespace qm {

// Writes `message` and a newline to standard error and aborts the process at once.
// Nothing unwinds and no clean-up runs.
[[noreturn]] void fatal(std::string_view message);

}  // namespace qm
