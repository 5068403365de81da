// The ways the program stops at once: on a failure it cannot go on from, and on a refusal it expects.
#pragma once

#include <string_view>

namespace qm {

// Writes `message` and a newline to standard error and aborts the process at once.
// Nothing unwinds and no clean-up runs.
[[noreturn]] void fatal(std::string_view message);

// Writes `message` and a newline to standard error and ends the process at once with status 1: an
// outcome the program expects (it was refused what it asked for), not a failure of its own, so no
// signal, no core dump and no crash report. Nothing unwinds and no clean-up runs.
[[noreturn]] void exit_refused(std::string_view message);

}  // namespace qm
