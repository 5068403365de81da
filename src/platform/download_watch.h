// The webview's downloads of a window, from the request to the finished file: the download hook
// chooses each destination and hears how it ended, and the files go through a DownloadSlot.
#pragma once

#include <filesystem>
#include <functional>

namespace qm::platform {

class App;
struct WindowCore;

// Watches the downloads that start in the window's webview.
void connect_download_signals(WindowCore& core);

// Removes what downloads of earlier runs that were killed or crashed left in the download folder
// (see DownloadsInProgress::remove_leftovers), on the async runtime's worker: the start does not
// wait for the folder's listing, and `folder` is asked there too. For the first instance's start.
void remove_download_leftovers(const App& app, std::function<std::filesystem::path()> folder);

}  // namespace qm::platform
