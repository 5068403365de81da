// Closing the main window and ending the process: the window-event and run-event handlers.
#pragma once

#include "platform/application.h"
#include "platform/events.h"
#include "platform/window.h"

namespace qm::shell {

// The window-event handler, for every event of every window.
void on_close_requested(const platform::Window& window, platform::WindowEvent& event);

// The run-event handler, for every application event after the services' own hooks.
void on_run_event(platform::App& app, platform::AppEvent& event);

}  // namespace qm::shell
