// How the program takes windows that another X client destroyed, and the X protocol errors about
// them.
#pragma once

#include <climits>
#include <optional>
#include <span>

namespace qm::platform {

// On an X11 display, lets the program run on when a request fails only because one of its top-level
// windows was destroyed by another client while the request was on its way; every other X error
// still goes to the toolkit's own handler. Call once, on the main thread, right after the toolkit has
// opened the display.
void tolerate_vanished_window_errors();

// On an X11 display, takes a top-level window that another client destroyed down the toolkit's
// ordinary path: its widgets are destroyed as if the program had closed the window for good, and
// the toolkit neither warns nor trips over the window's missing parts. Call once, on the main
// thread, right after the toolkit has opened the display.
void destroy_widgets_of_vanished_windows();

// One of the program's top-level windows that another client destroyed, and the requests that may
// fail only because of that: those the server handled after the window went (serial above
// `destroyed_after`, the serial of the window's DestroyNotify) and that the program sent before it
// had let go of the window (serial below `released_before`; ULONG_MAX while it still holds on to it).
struct VanishedWindow {
  unsigned long window = 0;  // its X id
  unsigned long destroyed_after = 0;
  unsigned long released_before = ULONG_MAX;
};

// What the error handler knows of one X protocol error.
struct XErrorFacts {
  int error_code = 0;
  unsigned long serial = 0;       // the failed request's
  unsigned long resource = 0;     // the id the error names
  bool resource_is_ours = false;  // created by this client
  // The resource is one of the program's windows that the toolkit has neither destroyed nor heard
  // of as destroyed.
  bool resource_is_window_in_use = false;
  std::optional<int> render_error_base;  // the RENDER extension's first error code, when it has one
};

// Whether the error is one that a vanished window causes, and so no fault of the program: a request
// for the window, or for a resource that went with it, that the server handled only after the window
// had gone.
bool caused_by_vanished_window(const XErrorFacts& error, std::span<const VanishedWindow> vanished);

}  // namespace qm::platform
