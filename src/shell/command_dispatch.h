// The shell's one page-command handler.
#pragma once

#include "platform/page_command.h"

namespace qm::shell {

// Matches the call's command name, runs the command and answers the call. Returns false, leaving
// the call unanswered, when the name matches no command.
bool dispatch_command(platform::PageCommandCall call);

}  // namespace qm::shell
