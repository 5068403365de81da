#pragma once

#include <string>
#include <vector>

namespace qm::shell {

// Puts the application together and runs it. Never returns: the process ends inside.
[[noreturn]] void run();

// True when one of `args` is exactly the eight bytes "--hidden": no trimming, no case folding, no
// "=value" form. The scan stops at the first match.
bool scan_start_hidden(const std::vector<std::string>& args);

}  // namespace qm::shell
