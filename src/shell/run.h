#pragma once

namespace qm::shell {

// Puts the application together and runs it. Never returns: the process ends inside.
[[noreturn]] void run();

}  // namespace qm::shell
