#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace qm::platform {
namespace {

// Xlib's error handler takes no user data, so the toolkit's handler that ours passes errors on to is
// kept here. Written once on the main thread before any request goes out.
XErrorHandler toolkit_error_handler = nullptr;

// Another client may destroy one of our windows outright (a misbehaving window manager, a desktop
// tool). Requests the toolkit sent for that window before it learned of the destruction then fail
// with BadWindow or BadDrawable, and the toolkit's handler would end the process for what is only a
// window that has already gone; the toolkit learns of it from the DestroyNotify event that follows.
int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  return toolkit_error_handler != nullptr ? toolkit_error_handler(display, error) : 0;
}

}  // namespace

void tolerate_vanished_window_errors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  if (toolkit_error_handler != nullptr) return;  // already in place
  toolkit_error_handler = XSetErrorHandler(on_x_error);
}

}  // namespace qm::platform
