// The page commands that drive the undecorated main window from the pages' own title bars.
#pragma once

#include <string>

#include "base/result.h"

namespace qm::shell {

// The window operations the window commands use, addressed to the calling window. Each answers
// success (with a value for the queries) or a failure; the commands drop every failure.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  // An interactive move that follows the pointer while the button pressed on the page stays down.
  virtual Status start_dragging() = 0;
  // Asks the window to close as the window manager's close button does. The platform queues the
  // request, so the window-event handler (which may keep the window open) runs after the answer.
  virtual Status request_close() = 0;
};

// The window's state for the page's title bar, as compact JSON with the keys in this order:
// {"maximized":…,"fullscreen":…,"controls":"custom"}. A failed query counts as false. "custom" tells
// the page to draw its own minimise, maximise and close buttons.
std::string window_frame(WindowOperations& window);

// Unmaximizes a maximized window, maximizes any other (also when the query fails), and answers the
// maximized state it asked for, not one read back afterwards.
bool window_toggle_maximize(WindowOperations& window);

void window_close(WindowOperations& window);
void window_minimize(WindowOperations& window);
void window_start_drag(WindowOperations& window);

}  // namespace qm::shell
