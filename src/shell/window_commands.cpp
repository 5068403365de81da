/*
 * Implements the title-bar page commands over WindowOperations, so tests can supply their own
 * window; every failure is dropped, and queries that fail read as false.
 */
#include "shell/window_commands.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace qm::shell {

std::string window_frame(WindowOperations& window) {
  // A failed query is dropped and reads as false.
  const bool maximized = window.is_maximized().value_or(false);
  const bool fullscreen = window.is_fullscreen().value_or(false);
  // ordered_json keeps insertion order, which gives the key order the page reads, for example
  // {"maximized":true,"fullscreen":false,"controls":"custom"}.
  nlohmann::ordered_json frame;
  frame["maximized"] = maximized;
  frame["fullscreen"] = fullscreen;
  frame["controls"] = "custom";
  return json::dump(frame);
}

bool window_toggle_maximize(WindowOperations& window) {
  const Result<bool> maximized = window.is_maximized();
  if (maximized.ok() && maximized.value()) {
    drop_failure(window.unmaximize());
    // The requested state is answered without being read back.
    return false;
  }
  // Not maximized, or the query failed (dropped): maximize.
  drop_failure(window.maximize());
  return true;
}

void window_close(WindowOperations& window) { drop_failure(window.request_close()); }

void window_minimize(WindowOperations& window) { drop_failure(window.minimize()); }

void window_start_drag(WindowOperations& window) { drop_failure(window.start_dragging()); }

}  // namespace qm::shell
