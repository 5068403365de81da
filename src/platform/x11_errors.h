// How the program takes windows that another X client destroyed, and the X protocol errors about
// them.
#pragma once

namespace qm::platform {

// On an X11 display, lets the program run on when a request fails only because its window or
// drawable is already gone; every other X error still goes to the toolkit's own handler. Call once,
// on the main thread, right after the toolkit has opened the display.
void tolerate_vanished_window_errors();

// On an X11 display, takes a top-level window that another client destroyed down the toolkit's
// ordinary path: its widgets are destroyed as if the program had closed the window for good, and
// the toolkit neither warns nor trips over the window's missing parts. Call once, on the main
// thread, right after the toolkit has opened the display.
void destroy_widgets_of_vanished_windows();

}  // namespace qm::platform
