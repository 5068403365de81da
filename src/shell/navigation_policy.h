// What the main webview may load, what goes to the desktop's default handlers, what becomes of requests
// for new windows, and which permissions a page gets.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "base/url.h"
#include "platform/opener.h"
#include "platform/webview_window.h"

namespace qm::shell {

using qm::platform::LoadFailure;
using qm::platform::NavigationStart;
using qm::platform::NewWindowAnswer;
using qm::platform::PermissionAnswer;
using qm::platform::PermissionKind;

// The web app's base URL, parsed from the built-in text on every call. Stops the process when the
// built-in text does not parse.
qm::Url app_url();

// Parses `text` as the base URL, or stops the process with "QUIL_APP_URL is a valid URL: <parser error>".
qm::Url parse_app_url(std::string_view text);

// Same scheme, same host (or both without one), and same port, a missing port counting as the scheme's
// default port; two URLs without any port are of the same origin.
bool same_origin(const qm::Url& a, const qm::Url& b);

// Hands `url` to the desktop's default handler when its scheme is http, https or mailto; any other URL is
// ignored. A failure to open is dropped.
void open_outside(const qm::Url& url, qm::platform::LinkOpener& opener);

// True: the main webview loads `url` inside the window. False: the webview ignores it; a navigation the
// user started is handed to `open_outside` first, one a page started on its own (an embedded frame's
// own load, a timer's redirect) is refused without anything being opened.
bool decide_navigation(const qm::Url& url, NavigationStart start, qm::platform::LinkOpener& opener);

// The same decision against a given base URL; `decide_navigation` passes a fresh `app_url()`.
bool decide_navigation(const qm::Url& url, NavigationStart start, const qm::Url& base,
                       qm::platform::LinkOpener& opener);

// A page asked for a new window: the URL goes to `open_outside`, and no window or view is ever created.
NewWindowAnswer on_new_window_request(const qm::Url& url, qm::platform::LinkOpener& opener);

// The welcome page to show in place of a top-level page that failed to load, as a path of the program's
// own pages: after a network failure, "index.html" with the failed address's path and query as its
// destination ("index.html?to=%2Finvoices%2F42%3Ftab%3Dnotes") when it is a page of `base`'s origin,
// and plain "index.html" (the dashboard) for any other page. Its offline screen probes and retries as
// at start. Nothing when the webview refused the address, or when the page that failed is one of the
// program's own: showing the welcome page again for its own failure would go on for ever.
std::optional<std::string> page_for_failed_load(const qm::Url& url, LoadFailure failure, const qm::Url& base);

// Only a microphone-only request from a page of the web app's own origin is allowed; the answer is always
// allow or deny, never the webview's default. `page_url` is the webview's top-level page as the caller
// read it (not the frame that asks); a failed read is denied.
PermissionAnswer on_permission_request(PermissionKind kind, const qm::Result<qm::Url>& page_url,
                                       const qm::Url& base);

}  // namespace qm::shell
