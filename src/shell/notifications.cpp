#include "shell/notifications.h"

#include "base/fatal.h"
#include "platform/notifications.h"

namespace qm::shell {

// Looks up the app's notification service and hands it the title and body, stopping the process
// when none is registered.
void post_notification(const platform::App& app, std::string_view title, std::string_view body) {
  const auto* service = app.service<platform::NotificationService>();
  if (service == nullptr) qm::fatal("the notification service is not registered");
  service->show(title, body);
}

}  // namespace qm::shell
