#include "platform/load_failure.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "base/json.h"
#include "platform/app_core.h"
#include "platform/page_scheme.h"
#include "platform/signal_handlers.h"

namespace qm::platform {
namespace {

bool is_own_page(const char* uri) { return uri != nullptr && is_own_page_address(uri); }

// Shows one of the program's own pages in place of a page that failed to load. When the page the
// window shows is one of its own (the welcome page, whose departure for the web app failed), the new
// page takes that page's place in the history, so that Back never leads to a welcome page again; the
// page itself does it, since the webview can load an address only as a new entry. Otherwise the failed
// load left no entry (it failed before it showed anything) or one for a page that went wrong on the
// way, and the page comes after it.
void show_own_page(WebKitWebView* webview, const std::string& page) {
  const std::string address = own_page_address(page);
  WebKitBackForwardListItem* current =
      webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(webview));
  if (current == nullptr || !is_own_page(webkit_back_forward_list_item_get_uri(current))) {
    webkit_web_view_load_uri(webview, address.c_str());
    return;
  }
  // Run in the page that is there when the script arrives, and only if it is still one of ours: a
  // page of the web app that took its place meanwhile stays.
  const std::string script =
      "if (location.protocol === " + json::dump(nlohmann::json(std::string(kPageScheme) + ":")) +
      ") location.replace(" + json::dump(nlohmann::json(address)) + ");";
  webkit_web_view_evaluate_javascript(webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

gboolean on_load_failed(WebKitWebView* webview, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  // A load cancelled for a newer navigation: the program's own may have to go again (see NavigationGate).
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    (void)core.navigation_gate.on_load_event(NavigationGate::LoadEvent::kCancelled);
  if (!core.on_load_failed || error == nullptr) return FALSE;
  const std::optional<LoadFailure> failure = classify_load_failure(error->domain, error->code);
  if (!failure) return FALSE;  // the webview shows nothing for these either
  auto keep = core.shared_from_this();
  Result<Url> url = Url::parse(failing_uri != nullptr ? failing_uri : "");
  std::optional<std::string> page;
  if (url.ok()) {
    page = guarded(std::optional<std::string>(), [&] { return core.on_load_failed(*url, *failure); });
  }
  if (page) show_own_page(webview, *page);
  // Handled: the webview's own error page, a bare line of text on a frameless window, never shows.
  return TRUE;
}

}  // namespace

std::optional<LoadFailure> classify_load_failure(GQuark domain, int code) {
  // The webview itself shows nothing for these: the load was stopped (a newer one took its place, or
  // the page stopped it), it became a download, or the media player took it over.
  if ((domain == WEBKIT_NETWORK_ERROR && code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
      (domain == G_IO_ERROR && code == G_IO_ERROR_CANCELLED) ||
      (domain == WEBKIT_POLICY_ERROR &&
       code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      (domain == WEBKIT_PLUGIN_ERROR && code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD)) {
    return std::nullopt;
  }
  if (domain == WEBKIT_POLICY_ERROR) return LoadFailure::kRefused;
  // Everything else is the network's: GIO's connection errors, the resolver's, TLS (a certificate
  // that is not accepted, once the TLS-error signal has gone unanswered), libsoup's, and the
  // webview's own network errors.
  return LoadFailure::kNetwork;
}

void connect_load_failed_signal(WindowCore& core) {
  core.connections.push_back(connect_signal(core.webview.get(), "load-failed", &on_load_failed, &core));
}

}  // namespace qm::platform
