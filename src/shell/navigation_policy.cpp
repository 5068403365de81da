#include "shell/navigation_policy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "base/form_urlencoded.h"
#include "config/web_app.h"
#include "platform/page_scheme.h"

namespace qm::shell {
namespace {

std::optional<std::uint16_t> effective_port(const qm::Url& url) {
  if (url.port()) {
    return url.port();
  }
  return qm::Url::default_port(url.scheme());
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// A provider's own domain or any subdomain of it, at any depth. The dot in front keeps look-alike hosts
// that merely end with the same letters ("evilprovider.com") out.
bool is_provider_host(std::string_view host) {
  for (std::string_view domain : qm::config::provider_domains) {
    if (host == domain) {
      return true;
    }
    const std::string suffix = "." + std::string(domain);
    if (host.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

qm::Url parse_app_url(std::string_view text) {
  qm::Result<qm::Url> parsed = qm::Url::parse(text);
  if (!parsed) {
    qm::fatal("QUIL_APP_URL is a valid URL: " + parsed.error().message);
  }
  return std::move(parsed).value();
}

qm::Url app_url() { return parse_app_url(qm::config::QUIL_APP_URL); }

bool same_origin(const qm::Url& a, const qm::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && effective_port(a) == effective_port(b);
}

void open_outside(const qm::Url& url, qm::platform::LinkOpener& opener) {
  const std::string_view scheme = url.scheme();
  if (!is_web_scheme(scheme) && scheme != "mailto") {
    return;
  }
  qm::drop_failure(opener.open_url(url.href()));
}

bool decide_navigation(const qm::Url& url, NavigationStart start, qm::platform::LinkOpener& opener) {
  // Parsed afresh for each decision: the policy keeps no copy of its own.
  return decide_navigation(url, start, app_url(), opener);
}

bool decide_navigation(const qm::Url& url, NavigationStart start, const qm::Url& base,
                       qm::platform::LinkOpener& opener) {
  const std::string_view scheme = url.scheme();
  const std::optional<std::string_view> host = url.host();
  // The built-in welcome page.
  if (scheme == qm::platform::kPageScheme || scheme == "asset") {
    return true;
  }
  if (is_web_scheme(scheme) && host == qm::platform::kLocalPageHost) {
    return true;
  }
  if (same_origin(url, base)) {
    return true;
  }
  // Providers only over https: the same host over http goes to the system browser.
  if (scheme == "https" && host && is_provider_host(*host)) {
    return true;
  }
  if (scheme == "about" || scheme == "blob" || scheme == "data") {
    return true;
  }
  // Only what the user asked for goes to the desktop. A page that embeds an outside frame (a video, a
  // map) or redirects by itself must not open the user's browser when nobody clicked anything.
  if (start == NavigationStart::kUser) {
    open_outside(url, opener);
  }
  return false;
}

NewWindowAnswer on_new_window_request(const qm::Url& url, qm::platform::LinkOpener& opener) {
  // Even the web app's own pages open in the system browser: the shell never creates a second view.
  open_outside(url, opener);
  return NewWindowAnswer::kDeny;
}

std::optional<std::string> page_for_failed_load(const qm::Url& url, LoadFailure failure,
                                                const qm::Url& base) {
  if (failure != LoadFailure::kNetwork || url.scheme() == qm::platform::kPageScheme) {
    return std::nullopt;
  }
  if (!same_origin(url, base)) {
    return "index.html";
  }
  // The fragment stays behind: the welcome page takes a path and a query only.
  std::string destination(url.pathname());
  if (const std::optional<std::string_view> query = url.query()) {
    destination += "?" + std::string(*query);
  }
  return "index.html?" + qm::form_urlencoded::serialize({{"to", destination}});
}

PermissionAnswer on_permission_request(PermissionKind kind, const qm::Result<qm::Url>& page_url,
                                       const qm::Url& base) {
  if (!page_url) {
    return PermissionAnswer::kDeny;  // the page URL could not be read: deny, error dropped
  }
  // A request for microphone and camera together is asked one kind at a time and needs both; the camera
  // is always denied, so only a microphone-only capture from the web app's own origin succeeds.
  if (kind == PermissionKind::kMicrophone && same_origin(*page_url, base)) {
    return PermissionAnswer::kAllow;
  }
  return PermissionAnswer::kDeny;
}

}  // namespace qm::shell
