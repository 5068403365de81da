// The application's page-command handler: the bridge's calls, adapted to the shell's dispatcher.
#pragma once

#include "platform/page_command.h"

namespace qm::shell {

// Hands one permitted call to dispatch_command (shell/dispatcher.h) with the calling window as its
// window and the call's responder as its answer channel. Returns what dispatch_command returns; when
// that is false the call's responder is back in `call`, unanswered, for the bridge's "not found".
bool handle_page_command(platform::PageCommandCall&& call);

}  // namespace qm::shell
