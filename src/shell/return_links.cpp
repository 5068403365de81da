#include "shell/return_links.h"

#include <optional>

#include "shell/link_router.h"
#include "shell/navigation_policy.h"
#include "shell/sign_in.h"
#include "shell/tray.h"

namespace qm::shell {

void AppReturnLinkTarget::focus_main_window() { shell::focus_main_window(app_); }

bool AppReturnLinkTarget::find_main_window() {
  window_ = app_.window("main");
  return window_.has_value();
}

void AppReturnLinkTarget::navigate_main_webview(const Url& url) {
  if (window_) drop_failure(window_->webview().navigate(url));
}

PendingVerifier& AppReturnLinkTarget::pending_verifier() {
  return app_.state<DesktopState>().pending_verifier;
}

void handle_deep_link(ReturnLinkTarget& target, const Url& link) {
  const Url base = app_url();
  const ReturnLinkRoute route = route_return_link(link, base);
  if (route.kind == ReturnLinkRoute::Kind::kOtherScheme) return;
  // Every link of ours brings the window forward, refused ones included.
  target.focus_main_window();
  if (!target.find_main_window()) return;
  switch (route.kind) {
    case ReturnLinkRoute::Kind::kSignIn:
      complete_browser_sign_in(link, target.pending_verifier(), base,
                               [&](const Url& address) { target.navigate_main_webview(address); });
      return;
    case ReturnLinkRoute::Kind::kOpen:
      // The path keeps the base's origin by construction; checked all the same, since a link is
      // outside input and the window must never leave the web app for one.
      if (route.target && same_origin(*route.target, base)) target.navigate_main_webview(*route.target);
      return;
    case ReturnLinkRoute::Kind::kRefused:
    case ReturnLinkRoute::Kind::kOtherScheme:
      return;
  }
}

void handle_deep_link(const platform::App& app, const Url& link) {
  AppReturnLinkTarget target(app);
  handle_deep_link(target, link);
}

void on_deep_link_event(ReturnLinkTarget& target, std::string_view payload) {
  std::optional<std::vector<Url>> links = read_new_links_payload(payload);
  if (!links) return;
  for (const Url& link : *links) handle_deep_link(target, link);
}

void on_deep_link_event(const platform::App& app, const platform::NamedEvent& event) {
  AppReturnLinkTarget target(app);
  on_deep_link_event(target, event.payload);
}

void on_second_instance(ReturnLinkTarget& target, const std::vector<std::string>& args) {
  target.focus_main_window();
  // The program path is looked at too: it never starts with the scheme.
  for (const std::string& arg : args) {
    if (!has_return_link_prefix(arg)) continue;
    Result<Url> link = Url::parse(arg);
    if (link.ok()) handle_deep_link(target, *link);
  }
}

void on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                        const std::string& cwd) {
  (void)cwd;  // a later launch's working directory means nothing to the running instance
  AppReturnLinkTarget target(app);
  on_second_instance(target, args);
}

}  // namespace qm::shell
