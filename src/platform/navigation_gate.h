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
//
// Once let go, the program's navigation is in flight until it commits or fails. The page it leaves may
// still start a navigation by itself meanwhile (the welcome page leaving for the web app on a timer);
// WebKit then cancels the program's load first and only then asks about the page's navigation. Such a
// navigation is dropped, and the program's navigation, cut short, goes again.
class NavigationGate {
 public:
  // kCancelled: the provisional load was cancelled, reported just before it finishes.
  enum class LoadEvent { kStarted, kRedirected, kCancelled, kCommitted, kFinished };

  // The address to load now, or nothing when it waits for the load on its way.
  std::optional<std::string> ask(std::string address);
  // The waiting address to load now that `event` happened to the webview's load, if any.
  std::optional<std::string> on_load_event(LoadEvent event);
  // Whether a navigation to `address` that the page being left starts by itself is dropped in favour
  // of the program's navigation in flight. The program's own navigation (the same address) is not.
  bool gives_way(const std::string& address) const;
  // The address to load again when the program's navigation was cut short, if it was.
  std::optional<std::string> resume();
  // The program's navigation to `address` was refused before it started: nothing is in flight.
  void on_refused(const std::string& address);

 private:
  enum class Flight { kNone, kIssued, kStarted, kCutShort };

  bool provisional_ = false;
  bool cancelled_ = false;
  std::optional<std::string> waiting_;
  Flight flight_ = Flight::kNone;
  std::string in_flight_;
};

}  // namespace qm::platform
