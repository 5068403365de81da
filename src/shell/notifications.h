// The shell's one way of showing a desktop notification.
#pragma once

#include <string_view>

#include "platform/application.h"

namespace qm::shell {

// Shows a desktop notification with `title` and `body`, both passed whole (callers cut them first).
// Returns at once from any thread; every failure is lost. The notification service must have been
// registered: its absence stops the process.
void post_notification(const platform::App& app, std::string_view title, std::string_view body);

}  // namespace qm::shell
