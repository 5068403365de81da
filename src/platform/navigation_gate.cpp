#include "platform/navigation_gate.h"

#include <utility>

namespace qm::platform {

std::optional<std::string> NavigationGate::ask(std::string address) {
  if (!provisional_) return address;
  waiting_ = std::move(address);
  return std::nullopt;
}

std::optional<std::string> NavigationGate::on_load_event(LoadEvent event) {
  switch (event) {
    case LoadEvent::kStarted:
    case LoadEvent::kRedirected:
      provisional_ = true;
      return std::nullopt;
    case LoadEvent::kCommitted:
    case LoadEvent::kFinished:  // a load that failed before it committed ends here too
      provisional_ = false;
      return std::exchange(waiting_, std::nullopt);
  }
  return std::nullopt;
}

}  // namespace qm::platform
