// Return links and later launches: links of the program's own scheme, and the command lines that
// later launches hand over to the running instance.
#pragma once

#include <string>
#include <vector>

#include "platform/application.h"

namespace qm::shell {

// The single-instance service's callback for a later launch (on that service's own thread): brings
// the main window forward. The working directory is not used.
void on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace qm::shell
