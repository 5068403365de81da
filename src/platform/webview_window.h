// Building a window that holds one webview, and the webview hooks the program decides with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "platform/window.h"

namespace qm::platform {

class App;

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// The geometry a page asked for with window.open(); absent values were not given.
struct WindowFeatures {
  std::optional<int> x;
  std::optional<int> y;
  std::optional<int> width;
  std::optional<int> height;
};

// The only answer to a new-window request: the framework never opens a second window for a page.
enum class NewWindowAnswer { kDeny };

// A download asks where to go. `destination` is the path the webview proposes; the hook may replace it.
struct DownloadRequested {
  Url url;
  std::string destination;
};

// A download has ended. `path` is the saved file's path when the webview reports one.
struct DownloadFinished {
  Url url;
  std::optional<std::string> path;
  bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

enum class PermissionKind {
  kMicrophone,         // audio capture
  kCamera,             // video capture
  kOtherMediaCapture,  // media capture of neither (screen or window sharing)
  kGeolocation,
  kNotifications,
  kPointerLock,
  kOther,
};

enum class PermissionAnswer { kAllow, kDeny, kDefault };

// Who started a navigation, as the webview reports it. kUser: a click on a link (the user's, or one a
// page script made on a link), or anything a page did while it handled the user's click or key press.
// kPage: everything a page does on its own, such as an embedded frame's own load, a timer's or a
// script's redirect, or a form that submits itself.
enum class NavigationStart { kUser, kPage };

// Why a load of the top-level page failed, where the webview would otherwise put an error page of its
// own in place of the page.
enum class LoadFailure {
  // The address could not be reached or read: no connection, a host name that does not resolve, a
  // refused, reset or cut connection, a certificate that is not accepted (no exception is ever made).
  kNetwork,
  // The webview cannot show the address (an "about:" page it does not know, say).
  kRefused,
};

// Called for each navigation of the webview whose URL parses, in the top frame and in embedded frames:
// true loads it, false ignores it.
using NavigationHandler = std::function<bool(const Url& url, NavigationStart start)>;
using NewWindowHandler = std::function<NewWindowAnswer(const Url& url, const WindowFeatures& features)>;
// For a requested download: true proceeds to the (possibly replaced) destination, false cancels.
// For a finished download the answer is not used.
using DownloadHandler = std::function<bool(const Webview& webview, DownloadEvent& event)>;
// A capture request for both microphone and camera is asked as microphone, then as camera, and
// granted only when both are allowed.
using PermissionHandler = std::function<PermissionAnswer(const Webview& webview, PermissionKind kind)>;
// Called when a load of the top-level page at `url` fails (loads that were stopped or that became
// downloads are not failures). The answer is one of the program's own pages, by its path and query
// under kPageScheme ("index.html?to=…"), to show in place of the failed one; or nothing, and the window
// keeps what it showed. Either way the webview's own error page never shows.
using LoadFailedHandler = std::function<std::optional<std::string>(const Url& url, LoadFailure failure)>;

class WebviewWindowBuilder {
 public:
  // `initial_page` is a path of the program's own pages ("index.html"), served under kPageScheme.
  WebviewWindowBuilder(App app, std::string label, std::string initial_page);
  ~WebviewWindowBuilder();
  WebviewWindowBuilder(WebviewWindowBuilder&&) noexcept;
  WebviewWindowBuilder& operator=(WebviewWindowBuilder&&) noexcept;

  WebviewWindowBuilder& title(std::string title);
  WebviewWindowBuilder& inner_size(int width, int height);      // logical pixels
  WebviewWindowBuilder& min_inner_size(int width, int height);  // logical pixels
  WebviewWindowBuilder& visible(bool visible);
  WebviewWindowBuilder& decorations(bool decorations);
  WebviewWindowBuilder& background_color(Rgba color);          // the window's own background
  WebviewWindowBuilder& webview_background_color(Rgba color);  // shown before the page paints
  // A script run at the start of every document of the top-level frame, before the page's scripts.
  WebviewWindowBuilder& initialization_script(std::string script);
  // Gives the webview's top-level pages the page-command bridge (see platform/bridge.h): their calls
  // are checked against the context's command authority and handed to the page-command handler.
  WebviewWindowBuilder& page_command_bridge();

  WebviewWindowBuilder& on_navigation(NavigationHandler handler);
  WebviewWindowBuilder& on_new_window(NewWindowHandler handler);
  WebviewWindowBuilder& on_download(DownloadHandler handler);
  WebviewWindowBuilder& on_permission(PermissionHandler handler);
  WebviewWindowBuilder& on_load_failed(LoadFailedHandler handler);

  // Creates the window on the main thread. The application keeps it; the answer is a handle.
  Result<Window> build();

  struct Settings;

 private:
  std::unique_ptr<Settings> settings_;
};

}  // namespace qm::platform
