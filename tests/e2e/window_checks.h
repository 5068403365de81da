// Questions about a window's place on the desktop, asked the way a pager would (X properties).
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "harness.h"

namespace qm::e2e {

// The session's virtual screen; openbox reserves no panel on it, so this is the work area too.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// A window's position and size, as xdotool reports them.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
  }
};

inline std::optional<Geometry> geometry_of(DesktopSession& session, const std::string& window) {
  const auto g = session.window_geometry(window);
  if (!g) return std::nullopt;
  return Geometry{(*g)[0], (*g)[1], (*g)[2], (*g)[3]};
}

inline bool geometry_becomes(DesktopSession& session, const std::string& window, const Geometry& wanted,
                             std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] { return geometry_of(session, window) == wanted; });
}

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

// Whether the window manager lists the window among its clients (_NET_CLIENT_LIST), as taskbars
// and window lists show them.
inline bool is_listed(DesktopSession& session, const std::string& window) {
  const CommandResult list = run_command({"xprop", "-root", "_NET_CLIENT_LIST"}, session.environment(), 5s);
  const std::size_t start = list.out.find('#');
  if (start == std::string::npos) return false;
  std::istringstream ids(list.out.substr(start + 1));
  std::string id;
  const unsigned long wanted = std::strtoul(window.c_str(), nullptr, 10);
  while (std::getline(ids, id, ',')) {
    if (std::strtoul(id.c_str(), nullptr, 16) == wanted) return true;
  }
  return false;
}

// Whether the window is minimized where the user can bring it back: iconic by its ICCCM state,
// _NET_WM_STATE_HIDDEN set, and still listed by the window manager.
inline bool is_minimized_and_listed(DesktopSession& session, const std::string& window) {
  const CommandResult state = run_command({"xprop", "-id", window, "WM_STATE"}, session.environment(), 5s);
  return state.out.find("window state: Iconic") != std::string::npos &&
         session.has_wm_state(window, "_NET_WM_STATE_HIDDEN") && is_listed(session, window);
}

}  // namespace qm::e2e
