// The tray's shared operations.
#pragma once

#include "platform/application.h"

namespace qm::shell {

// Brings the window "main" forward: unminimize, show and focus, in this order. Each failure is
// dropped and the next step still runs; nothing happens when there is no such window. Callable from
// any thread: the window operations run on the main thread.
void focus_main_window(const platform::App& app);

}  // namespace qm::shell
