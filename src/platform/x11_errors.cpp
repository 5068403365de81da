#include "platform/x11_errors.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/render.h>
// For the client's resource id range and Xlib's queue of events read but not yet taken: the error
// handler may make no request and read no input, so it looks at what Xlib already holds. Last, since
// its macros would break the headers above.
#include <X11/Xlibint.h>

namespace qm::platform {
namespace {

// Xlib's error handler takes no user data, so what it needs is kept here. Written on the main thread
// only, where the toolkit reads the display and so where the handler runs.
XErrorHandler toolkit_error_handler = nullptr;
std::optional<int> render_error_base;
// One entry for each top-level window another client destroyed, from its DestroyNotify on.
std::vector<VanishedWindow> vanished_windows;

bool created_by_this_client(Display* display, XID resource) {
  return (resource & ~display->resource_mask) == display->resource_base;
}

bool is_window_in_use(XID resource) {
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), resource);
  return window != nullptr && !gdk_window_is_destroyed(window);
}

// The program's own top-level window that `window` names when another client destroyed it: one the
// toolkit has not destroyed itself (and so expects to hear of), and that stands on the desktop.
GtkWindow* vanished_toplevel(Window window) {
  GdkWindow* destroyed = gdk_x11_window_lookup_for_display(gdk_display_get_default(), window);
  if (destroyed == nullptr || gdk_window_is_destroyed(destroyed) ||
      gdk_window_get_window_type(destroyed) != GDK_WINDOW_TOPLEVEL) {
    return nullptr;
  }
  gpointer owner = nullptr;
  gdk_window_get_user_data(destroyed, &owner);
  return GTK_IS_WINDOW(owner) ? GTK_WINDOW(owner) : nullptr;
}

// The windows known to have gone, with those whose DestroyNotify Xlib has read but the toolkit has
// not yet taken: an error of a request sent after the window went follows the event on the wire, but
// Xlib hands errors over as it reads them and only queues events, so the error can come first.
std::vector<VanishedWindow> vanished_windows_now(Display* display) {
  std::vector<VanishedWindow> known = vanished_windows;
  for (const _XQEvent* queued = display->head; queued != nullptr; queued = queued->next) {
    const XDestroyWindowEvent& event = queued->event.xdestroywindow;
    if (event.type == DestroyNotify && vanished_toplevel(event.window) != nullptr) {
      known.push_back({event.window, event.serial, ULONG_MAX});
    }
  }
  return known;
}

// A window that another client destroys outright (a misbehaving window manager, a desktop tool) takes
// its server-side parts with it, and the requests the toolkit sent before it learned of that fail;
// the toolkit's handler would end the process for what is only a window that has already gone. Those
// errors alone pass; caused_by_vanished_window says which.
int on_x_error(Display* display, XErrorEvent* error) {
  const XErrorFacts facts{error->error_code,
                          error->serial,
                          error->resourceid,
                          created_by_this_client(display, error->resourceid),
                          is_window_in_use(error->resourceid),
                          render_error_base};
  if (caused_by_vanished_window(facts, vanished_windows_now(display))) return 0;
  return toolkit_error_handler != nullptr ? toolkit_error_handler(display, error) : 0;
}

// Sees each X event before the toolkit does. Left to itself, the toolkit takes the DestroyNotify of
// a window it did not destroy as unexpected: it warns, drops its own window from under the widgets,
// and then destroys the widgets without it, which makes GTK and GLib report criticals (a frame clock
// and signal handlers of an object that is no longer there). Destroying the top-level widget first
// takes the ordinary path instead, with every part still in place; the toolkit's requests for the
// X window that is already gone fail, which on_x_error lets pass. The event itself then has nothing
// left to tell the toolkit.
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto& event = static_cast<const XEvent*>(native)->xdestroywindow;
  if (event.type != DestroyNotify) return GDK_FILTER_CONTINUE;
  GtkWindow* window = vanished_toplevel(event.window);
  if (window == nullptr) return GDK_FILTER_CONTINUE;
  // Known before the teardown starts, since its own requests may meet the errors of earlier ones.
  vanished_windows.push_back({event.window, event.serial, ULONG_MAX});
  const std::size_t entry = vanished_windows.size() - 1;
  gtk_widget_destroy(GTK_WIDGET(window));
  vanished_windows[entry].released_before = NextRequest(event.display);
  return GDK_FILTER_REMOVE;
}

// The errors a request meets when a resource it names is gone: the window itself, a drawable, a
// RENDER picture (the server frees a window's pictures with the window), and a pixmap or graphics
// context that the toolkit asked to create from the window once it had gone, which the server never
// created. Errors such as BadMatch, BadValue or BadAlloc say what is wrong with a request itself, and
// a live window can meet them: they are never passed over.
bool names_resource_gone_with_window(int error_code, std::optional<int> render_base) {
  switch (error_code) {
    case BadWindow:
    case BadDrawable:
    case BadPixmap:
    case BadGC:
      return true;
    default:
      return render_base && error_code == *render_base + BadPicture;
  }
}

}  // namespace

bool caused_by_vanished_window(const XErrorFacts& error, std::span<const VanishedWindow> vanished) {
  // Another client's resources are not among those the program's windows took with them.
  if (!error.resource_is_ours ||
      !names_resource_gone_with_window(error.error_code, error.render_error_base)) {
    return false;
  }
  const bool about_a_window = error.error_code == BadWindow || error.error_code == BadDrawable;
  // The server no longer has a window that the program never destroyed: only another client can
  // have, and its DestroyNotify is still on the way (Xlib reads the error of a request with a reply
  // before the events that came ahead of it).
  if (about_a_window && error.resource_is_window_in_use) return true;
  for (const VanishedWindow& window : vanished) {
    // A request handled while the window was still there failed for a reason of its own.
    if (error.serial <= window.destroyed_after) continue;
    // Any later request for the gone window itself, or one for a resource that went with it,
    // sent before the program let go of the window.
    if ((about_a_window && error.resource == window.window) || error.serial < window.released_before)
      return true;
  }
  return false;
}

void tolerate_vanished_window_errors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  if (toolkit_error_handler != nullptr) return;  // already in place
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (XQueryExtension(gdk_x11_display_get_xdisplay(display), "RENDER", &opcode, &first_event, &first_error)) {
    render_error_base = first_error;
  }
  toolkit_error_handler = XSetErrorHandler(on_x_error);
}

void destroy_widgets_of_vanished_windows() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  // A filter for every window: it stays for the life of the process.
  gdk_window_add_filter(nullptr, on_x_event, nullptr);
}

}  // namespace qm::platform
