// Questions about a window's place on the desktop, asked the way a pager would (X properties).
#pragma once

#include <string>

#include "harness.h"

namespace qm::e2e {

// Whether the client has withdrawn the window (hidden it, to the tray for instance): neither shown
// nor minimized, by the ICCCM state the window manager keeps on it. A window that no longer exists
// counts too.
inline bool is_withdrawn(DesktopSession& session, const std::string& window) {
  const CommandResult state = run_command({"xprop", "-id", window, "WM_STATE"}, session.environment(), 5s);
  return state.out.find("window state: Normal") == std::string::npos &&
         state.out.find("window state: Iconic") == std::string::npos;
}

// Whether the window is on the screen and not minimized.
inline bool is_shown(DesktopSession& session, const std::string& window) {
  const CommandResult state = run_command({"xprop", "-id", window, "WM_STATE"}, session.environment(), 5s);
  return state.out.find("window state: Normal") != std::string::npos &&
         !session.has_wm_state(window, "_NET_WM_STATE_HIDDEN");
}

}  // namespace qm::e2e
