// Handles of the application's windows and their webviews. Handles are cheap to copy and may be used
// from any thread: an operation asked for on another thread is posted to the main thread, which
// performs it while the caller waits for the answer. Once the window is gone every operation fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/url.h"

namespace qm::platform {

class App;
struct WindowCore;

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct Position {
  int x = 0;
  int y = 0;
};

// The webview of a window; it bears the window's label.
class Webview {
 public:
  explicit Webview(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

  const std::string& label() const;
  App app() const;

  // The URL of the page the webview shows now (the top-level page); fails when the webview is gone
  // or its address does not parse.
  Result<Url> url() const;

  // Loads `url` in the webview.
  Status navigate(const Url& url) const;

 private:
  std::shared_ptr<WindowCore> core_;
};

class Window {
 public:
  explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

  const std::string& label() const;
  App app() const;
  Webview webview() const { return Webview(core_); }

  // Maps the window without giving it the focus. A window that hide() took off the screen comes back
  // at the position and size it had then, maximized if it was.
  Status show() const;
  Status hide() const;
  Status minimize() const;
  Status unminimize() const;
  Status maximize() const;
  Status unmaximize() const;
  Status focus() const;
  Status set_fullscreen(bool fullscreen) const;

  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;

  // Sizes are the inner size in logical pixels; positions the outer position in root coordinates.
  Result<LogicalSize> inner_size() const;
  Result<Position> outer_position() const;
  Status set_inner_size(LogicalSize size) const;
  Status set_position(Position position) const;
  Result<double> scale_factor() const;

  // Asks the desktop to draw the user's eye to the window without taking the focus: the window's
  // urgency hint (WM_HINTS urgency, which window managers show as _NET_WM_STATE_DEMANDS_ATTENTION).
  // The hint is cleared when the window next gets the focus.
  Status request_user_attention() const;

  // Shows `count` on the program's launcher icon, or clears the badge when there is none. Launchers
  // that draw badges listen for it on the session bus (platform/launcher_badge.h); the call fails
  // only when there is no session bus.
  Status set_badge_count(std::optional<std::uint32_t> count) const;

  // Lets the user move the window with the pointer, starting from the pointer's current position
  // and pressed button, as a press on a title bar would.
  Status start_dragging() const;

  // Asks to close the window. The request is queued to the event loop and reaches the window-event
  // handlers after the current handler has returned, exactly as the window manager's close does.
  Status close() const;

  bool same_window(const Window& other) const { return core_ == other.core_; }

 private:
  std::shared_ptr<WindowCore> core_;
};

}  // namespace qm::platform
