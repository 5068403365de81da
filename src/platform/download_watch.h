// The webview's downloads of a window, from the request to the finished file: the download hook
// chooses each destination and hears how it ended, and the files go through a DownloadSlot.
#pragma once

namespace qm::platform {

struct WindowCore;

// Watches the downloads that start in the window's webview.
void connect_download_signals(WindowCore& core);

}  // namespace qm::platform
