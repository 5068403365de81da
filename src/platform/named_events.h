// Application events that carry a name and a text payload (for instance "deep-link://new-url" with a
// JSON array of links). Services emit them, the shell listens to them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform {

class App;

struct NamedEvent {
  std::string name;
  std::string payload;
};

using NamedEventListener = std::function<void(const NamedEvent& event)>;

// The listeners of one application. Any thread may emit: the listeners run synchronously on the
// emitting thread, unless another emission is in progress, in which case the event is handled right
// after that one, on that one's thread. So listeners never run twice at once, and events are handled
// in the order they were emitted.
class NamedEventBus {
 public:
  // The listener stays registered for the life of the application.
  std::uint64_t listen(std::string name, NamedEventListener listener);
  void emit(NamedEvent event);

 private:
  struct Entry {
    std::uint64_t id;
    std::string name;
    NamedEventListener listener;
  };
  std::mutex mutex_;
  std::vector<Entry> listeners_;
  std::deque<NamedEvent> queue_;
  bool emitting_ = false;
  std::uint64_t next_id_ = 1;
};

// The application's own bus.
std::uint64_t listen_named_event(const App& app, std::string name, NamedEventListener listener);
void emit_named_event(const App& app, std::string name, std::string payload);

}  // namespace qm::platform
