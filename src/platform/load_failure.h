// A failed load of a window's page: what kind of failure it was, and the program's own page shown in
// place of the webview's error page.
#pragma once

#include <glib.h>

#include <optional>

#include "platform/webview_window.h"

namespace qm::platform {

struct WindowCore;

// Hands the window's failed loads to its load-failed hook and shows the page the hook names.
void connect_load_failed_signal(WindowCore& core);

// What a failed load of the top-level page was, by its error's domain and code; nothing for a load
// that was stopped, that became a download or that the media player took over, for which the webview
// shows nothing.
std::optional<LoadFailure> classify_load_failure(GQuark domain, int code);

}  // namespace qm::platform
