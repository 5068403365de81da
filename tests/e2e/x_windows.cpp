#include "x_windows.h"

#include <cstdlib>

#include "harness.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qm::e2e {

OtherWindow::OtherWindow(const DesktopSession& session, const std::string& title) {
  connection_ = XOpenDisplay(session.display().c_str());
  if (connection_ == nullptr) return;
  const int screen = DefaultScreen(connection_);
  const Window window = XCreateSimpleWindow(connection_, RootWindow(connection_, screen), 40, 40, 320, 200, 0,
                                            BlackPixel(connection_, screen), WhitePixel(connection_, screen));
  XStoreName(connection_, window, title.c_str());
  XMapWindow(connection_, window);
  XSync(connection_, False);
  id_ = std::to_string(window);
}

OtherWindow::~OtherWindow() {
  if (connection_ != nullptr) XCloseDisplay(connection_);
}

namespace {

// A window that has gone since its id was read is no hints rather than the end of the test process,
// which is what Xlib's default error handler makes of it.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool has_urgency_hint(const DesktopSession& session, const std::string& window_id) {
  Display* connection = XOpenDisplay(session.display().c_str());
  if (connection == nullptr) return false;
  auto* previous = XSetErrorHandler(ignore_error);
  bool urgent = false;
  if (XWMHints* hints = XGetWMHints(connection, std::strtoul(window_id.c_str(), nullptr, 10))) {
    urgent = (hints->flags & XUrgencyHint) != 0;
    XFree(hints);
  }
  XSync(connection, False);
  XSetErrorHandler(previous);
  XCloseDisplay(connection);
  return urgent;
}

}  // namespace qm::e2e
