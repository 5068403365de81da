// How the program takes X protocol errors about windows that no longer exist.
#pragma once

namespace qm::platform {

// On an X11 display, lets the program run on when a request fails only because its window or
// drawable is already gone; every other X error still goes to the toolkit's own handler. Call once,
// on the main thread, right after the toolkit has opened the display.
void tolerate_vanished_window_errors();

}  // namespace qm::platform
