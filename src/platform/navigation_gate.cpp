#include "platform/navigation_gate.h"

#include <utility>

namespace qm::platform {

std::optional<std::string> NavigationGate::ask(std::string address) {
  if (!provisional_) {
    flight_ = Flight::kIssued;
    in_flight_ = address;
    return address;
  }
  waiting_ = std::move(address);
  return std::nullopt;
}

std::optional<std::string> NavigationGate::on_load_event(LoadEvent event) {
  switch (event) {
    case LoadEvent::kStarted:
      provisional_ = true;
      cancelled_ = false;
      // The load that starts after the program's was asked for is that one; one that starts after it
      // was cut short is another, asked for by someone else.
      if (flight_ == Flight::kIssued) flight_ = Flight::kStarted;
      if (flight_ == Flight::kCutShort) flight_ = Flight::kNone;
      return std::nullopt;
    case LoadEvent::kRedirected:
      provisional_ = true;
      return std::nullopt;
    case LoadEvent::kCancelled:
      cancelled_ = true;
      return std::nullopt;
    case LoadEvent::kCommitted:
    case LoadEvent::kFinished:  // a load that failed before it committed ends here too
      provisional_ = false;
      // A load that ends before the program's has started is the one before it.
      if (event == LoadEvent::kCommitted) {
        flight_ = Flight::kNone;
      } else if (flight_ == Flight::kStarted) {
        flight_ = cancelled_ ? Flight::kCutShort : Flight::kNone;
      }
      cancelled_ = false;
      if (waiting_) {
        flight_ = Flight::kIssued;
        in_flight_ = *waiting_;
      }
      return std::exchange(waiting_, std::nullopt);
  }
  return std::nullopt;
}

bool NavigationGate::gives_way(const std::string& address) const {
  return flight_ != Flight::kNone && in_flight_ != address;
}

std::optional<std::string> NavigationGate::resume() {
  if (flight_ != Flight::kCutShort) return std::nullopt;
  flight_ = Flight::kIssued;
  return in_flight_;
}

void NavigationGate::on_refused(const std::string& address) {
  if (flight_ != Flight::kNone && in_flight_ == address) flight_ = Flight::kNone;
}

}  // namespace qm::platform
