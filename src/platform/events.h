// The events the framework reports: window events to the window-event handlers, application events
// to the services' hooks and then to the run-event handler.
#pragma once

#include <optional>

namespace qm::platform {

enum class WindowEventKind {
  kCloseRequested,  // the window manager's close, or Window::close(); may be prevented
  kFocused,         // gained or lost the focus: see `focused`
  kMoved,           // new outer position: see `x`, `y`
  kResized,         // new inner size: see `width`, `height`
  kDestroyed,       // the window is gone; its handle's operations now fail
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

  WindowEventKind kind() const { return kind_; }

  // Only a close request can be prevented: the window then stays open and nothing else happens to it.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

  bool focused = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

enum class AppEventKind {
  kReady,          // the event loop runs; the setup step has run
  kExitRequested,  // see exit_code(); may be prevented
  kExit,           // the loop is about to end; see exit_code()
};

class AppEvent {
 public:
  AppEvent(AppEventKind kind, std::optional<int> exit_code) : kind_(kind), exit_code_(exit_code) {}

  AppEventKind kind() const { return kind_; }

  // The requested code. An exit request without a code comes from the framework itself, when the
  // application's last window has gone.
  std::optional<int> exit_code() const { return exit_code_; }

  // Only an exit request can be prevented: the event loop then goes on as if nothing was asked.
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  AppEventKind kind_;
  std::optional<int> exit_code_;
  bool exit_prevented_ = false;
};

// The exit code with which App::restart() asks to exit; the loop then starts the program anew
// instead of ending the process with it.
inline constexpr int kRestartExitCode = 0x7fffffff;

}  // namespace qm::platform
