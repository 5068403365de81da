// Closing the main window and ending the process: the program lives on in the tray until the user
// quits from there. On a desktop that shows no tray icons, a close minimizes the window instead, so
// that it stays where the user can bring it back.
#pragma once

#include <functional>

#include "base/result.h"
#include "platform/application.h"
#include "platform/events.h"
#include "platform/window.h"
#include "shell/desktop_state.h"

namespace qm::shell {

// The one-time notice the first close brings.
inline constexpr const char* kStillRunningTitle = "Quillmarsh is still running";
inline constexpr const char* kStillRunningBody =
    "You will still get messages and calls. Quit from the Quillmarsh icon in the tray.";

// What a close request may do on the desktop.
struct CloseDesktop {
  // Whether a panel shows the tray icon now; asked only for a close request that is handled.
  std::function<bool()> tray_host_present;
  std::function<Status()> hide;
  std::function<Status()> minimize;
  std::function<void()> post_notice;
};

// The close decision over its parts: while no quit is under way a close request is prevented. With a
// tray host the window is hidden (a failure dropped) and, the first time only, the notice posted.
// Without one the window is minimized (a failure dropped) and no notice is posted: the one-time
// notice stays for the first close that hides. Every other event, and any event once `quitting` is
// set, passes untouched.
void close_to_tray(DesktopState& state, platform::WindowEvent& event, const CloseDesktop& desktop);

// Refuses an exit request that carries no exit code (the last window has gone, destroyed by another
// client) while no quit is under way and a tray host shows the icon from which the user can still quit;
// everything else passes. Without a tray host nothing on screen could reach the program any more, and
// later launches would be handed to an invisible process, so the exit goes ahead.
void refuse_codeless_exit(const DesktopState& state, platform::AppEvent& event,
                          const std::function<bool()>& tray_host_present);

// The window-event handler, for every event of every window.
void on_close_requested(const platform::Window& window, platform::WindowEvent& event);

// The run-event handler, for every application event after the services' own hooks.
void on_run_event(platform::App& app, platform::AppEvent& event);

}  // namespace qm::shell
