// What the attention, notification and status commands reach through the running application: the
// window "main", the tray icon "tray", the notification and start-at-sign-in services, the version
// and the desktop's link handler.
#pragma once

#include <memory>

#include "platform/application.h"
#include "shell/desktop_commands.h"

namespace qm::shell {

// The commands' desktop over the application of a page-command call.
std::shared_ptr<DesktopOperations> app_desktop(platform::App app);

}  // namespace qm::shell
