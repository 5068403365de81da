// The main webview's downloads: each goes, without a question, into the user's download folder under
// a cleaned-up name that never collides with a file already there, and ends with one notice.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/xdg.h"
#include "platform/webview_window.h"

namespace qm::shell {

// Whether anything is at a path: a file, folder, FIFO or symbolic link, dangling or not. A status
// query that does not follow links; one that fails counts as nothing there.
using FileExists = std::function<bool(const std::filesystem::path&)>;

// The final component of a path as a component split gives it: a trailing "/" or "/." adds nothing,
// and a path that ends in "..", is the root alone, or is empty or "." has none.
std::optional<std::string> final_path_component(std::string_view path);

// The name a download suggests: the final component of the destination the webview proposes (invalid
// UTF-8 read as U+FFFD), else the last segment of the URL's path exactly as the URL holds it
// (percent-escapes stay), else "" (a URL without a list path, such as data: and blob:).
std::string suggested_download_name(std::string_view proposed_destination, const Url& url);

// The suggested name made fit for a file: the nine characters \/:*?"<>| and the controls U+0000–U+001F
// and U+007F–U+009F become "_"; white space goes from both ends, then full stops from the start;
// "download" when nothing is left, else at most the first 180 characters (Unicode scalar values), and
// of those only as many whole characters as fit in 238 bytes of UTF-8, so that the name still fits a
// file system's 255 bytes when numbered and under the ".wkdownload" suffix of a download in progress.
// Whatever is cut, the extension included, is dropped.
std::string clean_download_name(std::string_view suggested);

// Where downloads go: the XDG_DOWNLOAD_DIR entry of user-dirs.dirs (read on every call), else the home
// folder, else the temporary folder. The folder is not created.
std::filesystem::path download_folder(const xdg::Environment& env);

// The path a requested download is saved to: the cleaned name in `folder`, or the first free numbered
// name "stem (n).ext" for n = 2 to 999. A name is free when nothing is at it nor at "<name>.wkdownload"
// (a download in progress under that name). When all of those are taken too, the plain name,
// although it is taken: the download is not allowed to replace anything, so it fails. The answer is
// always a file directly inside `folder`.
std::filesystem::path choose_download_path(std::string_view proposed_destination, const Url& url,
                                           const std::filesystem::path& folder, const FileExists& exists);

struct DownloadNotice {
  std::string title;
  std::string body;
};

// The notice that ends a download. It counts as saved when something is at the reported path or the
// success flag is set; the name shown is the path's final component, or "The file" when there is none.
DownloadNotice download_finished_notice(const std::optional<std::string>& path, bool success,
                                        const FileExists& exists);

// What the download hook takes from the desktop; the program's own reads the real folder and files
// and posts desktop notifications.
struct DownloadDesktop {
  std::function<std::filesystem::path()> download_folder;
  FileExists exists;
  std::function<void(const DownloadNotice& notice)> notify;
};

// The download hook: a requested download gets its destination and proceeds; a finished one posts
// its notice. Always answers true.
bool handle_download(platform::DownloadEvent& event, const DownloadDesktop& desktop);

// The status query of FileExists on the real file system.
bool file_exists(const std::filesystem::path& path);

}  // namespace qm::shell
