// The user's pointer, moved and pressed through the X server's test extension (xdotool), so that
// the window manager and the program see the same motion, presses and releases as from a mouse.
#pragma once

#include <ostream>
#include <string>

namespace qm::e2e {

class DesktopSession;

// A point of the screen, in root-window pixels.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ScreenPoint& p) {
    return out << "(" << p.x << ", " << p.y << ")";
  }
};

// Each answers whether xdotool did it.
bool move_pointer(DesktopSession& session, ScreenPoint to);
bool press_primary_button(DesktopSession& session);
bool release_primary_button(DesktopSession& session);
bool click_primary_button(DesktopSession& session, ScreenPoint at);

// The name of the cursor the screen shows now (a cursor-theme name such as "left_ptr" or
// "se-resize"); "" when it has none or the display cannot be asked.
std::string cursor_name(const DesktopSession& session);

}  // namespace qm::e2e
