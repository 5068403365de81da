// When the program's own navigations of a webview may start.
#pragma once

#include <optional>
#include <string>

namespace qm::platform {

// Holds a navigation that the program asks for (a return link, the sign-in's redeem address) while a
// load of the webview is still provisional, until that load commits or ends. WebKit can lose a load
// requested at that moment: when the loading page moves into a web process of its own (our pages,
// served with Cross-Origin-Opener-Policy, leaving for the web app), the requested load is reported as
// committed and finished under its own address without its request ever reaching the server. Only the
// latest navigation waits: as with the webview's own loads, a newer one takes the place of an older one.
class NavigationGate {
 public:
  enum class LoadEvent { kStarted, kRedirected, kCommitted, kFinished };

  // The address to load now, or nothing when it waits for the load on its way.
  std::optional<std::string> ask(std::string address);
  // The waiting address to load now that `event` happened to the webview's load, if any.
  std::optional<std::string> on_load_event(LoadEvent event);

 private:
  bool provisional_ = false;
  std::optional<std::string> waiting_;
};

}  // namespace qm::platform
