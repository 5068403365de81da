// The GTK and WebKit signal handlers of a built window: they adapt the toolkit's objects to the
// window events and webview hooks and apply the answers. Failed loads (load_failure.h) and downloads
// (download_watch.h) have files of their own.
#pragma once

#include <span>

#include "platform/webview_window.h"

namespace qm::platform {

struct WindowCore;

void connect_window_signals(WindowCore& core);
void connect_webview_signals(WindowCore& core);

// The answer to a request that was asked as several kinds in turn (microphone, then camera): any
// deny denies, all allows allow, otherwise the webview's own default decides.
PermissionAnswer combine_permission_answers(std::span<const PermissionAnswer> answers);

// What the webview knows of a response when it decides what to do with it.
struct ResponseFacts {
  bool main_frame = false;       // the main frame's own document, not a frame's or a resource's
  bool showable = false;         // of a type the webview can show
  unsigned status = 0;           // the HTTP status; data: and blob: responses have 200
  bool announced_empty = false;  // the server said the body is empty (Content-Length: 0)
};

// Whether a response that the webview would drop, because it cannot show its type, is saved as a
// download instead, as a browser saves an export link served as application/zip without
// "Content-Disposition: attachment": the main frame's document of a successful status with a body.
// A frame's document, an error status and an empty or "no content" answer stay dropped.
bool saves_as_download(const ResponseFacts& response);

}  // namespace qm::platform
