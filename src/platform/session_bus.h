// The session bus that the program's desktop services share.
#pragma once

#include <gio/gio.h>

#include "platform/gobject_ptr.h"

namespace qm::platform {

// The session bus connection, or nothing when there is no session bus (the services then have no
// desktop to talk to, and the program works on without them). The connection is GDBus's shared one
// and may be used from any thread; it is set up not to end the process when the bus goes away.
GObjectPtr<GDBusConnection> session_bus();

}  // namespace qm::platform
