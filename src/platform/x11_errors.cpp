#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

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

// Sees each X event before the toolkit does. Left to itself, the toolkit takes the DestroyNotify of
// a window it did not destroy as unexpected: it warns, drops its own window from under the widgets,
// and then destroys the widgets without it, which makes GTK and GLib report criticals (a frame clock
// and signal handlers of an object that is no longer there). Destroying the top-level widget first
// takes the ordinary path instead, with every part still in place; the toolkit's requests for the
// X window that is already gone fail with BadWindow, which on_x_error lets pass. The event itself
// then has nothing left to tell the toolkit.
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  GdkWindow* destroyed =
      gdk_x11_window_lookup_for_display(gdk_display_get_default(), event->xdestroywindow.window);
  // Not one of ours, one the toolkit destroyed itself and expects to hear of, or not a window of
  // its own on the desktop.
  if (destroyed == nullptr || gdk_window_is_destroyed(destroyed) ||
      gdk_window_get_window_type(destroyed) != GDK_WINDOW_TOPLEVEL) {
    return GDK_FILTER_CONTINUE;
  }
  gpointer owner = nullptr;
  gdk_window_get_user_data(destroyed, &owner);
  if (!GTK_IS_WINDOW(owner)) return GDK_FILTER_CONTINUE;
  gtk_widget_destroy(GTK_WIDGET(owner));
  return GDK_FILTER_REMOVE;
}

}  // namespace

void tolerate_vanished_window_errors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  if (toolkit_error_handler != nullptr) return;  // already in place
  toolkit_error_handler = XSetErrorHandler(on_x_error);
}

void destroy_widgets_of_vanished_windows() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // A filter for every window: it stays for the life of the process.
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
}

}  // namespace qm::platform
