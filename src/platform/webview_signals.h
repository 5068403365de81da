// The GTK and WebKit signal handlers of a built window: they adapt the toolkit's objects to the
// window events and webview hooks and apply the answers.
#pragma once

#include <glib.h>

#include <optional>
#include <span>

#include "platform/webview_window.h"

namespace qm::platform {

struct WindowCore;

void connect_window_signals(WindowCore& core);
void connect_webview_signals(WindowCore& core);

// What a failed load of the top-level page was, by its error's domain and code; nothing for a load
// that was stopped, that became a download or that the media player took over, for which the webview
// shows nothing.
std::optional<LoadFailure> classify_load_failure(GQuark domain, int code);

// The answer to a request that was asked as several kinds in turn (microphone, then camera): any
// deny denies, all allows allow, otherwise the webview's own default decides.
PermissionAnswer combine_permission_answers(std::span<const PermissionAnswer> answers);

}  // namespace qm::platform
