#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

#include "platform/gobject_ptr.h"

namespace qm::platform {

qm::Status SystemLinkOpener::open_url(std::string_view url) {
  // GIO takes a NUL-terminated text; a serialized URL never holds a NUL, so one here is refused whole
  // rather than cut short.
  if (url.find('\0') != std::string_view::npos) {
    return qm::Error{"The link contains a NUL character."};
  }
  const std::string text(url);
  GErrorPtr error;
  // Without a launch context GIO picks the default application for the URL's scheme and starts it; the
  // call returns once the program has been spawned (or handed to a portal), not when it exits.
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return {};
  }
  std::string message = error.message();
  if (message.empty()) {
    message = "No application is set up to open " + text + ".";
  }
  return qm::Error{std::move(message)};
}

}  // namespace qm::platform
