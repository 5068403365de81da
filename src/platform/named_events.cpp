#include "platform/named_events.h"

#include <utility>

#include "platform/app_core.h"
#include "platform/application.h"

namespace qm::platform {

std::uint64_t NamedEventBus::listen(std::string name, NamedEventListener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  listeners_.push_back(Entry{id, std::move(name), std::move(listener)});
  return id;
}

void NamedEventBus::emit(NamedEvent event) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(event));
  if (emitting_) return;  // the emission in progress handles it next, on its own thread
  emitting_ = true;
  while (!queue_.empty()) {
    NamedEvent next = std::move(queue_.front());
    queue_.pop_front();
    std::vector<NamedEventListener> matching;
    for (const Entry& entry : listeners_) {
      if (entry.name == next.name) matching.push_back(entry.listener);
    }
    // Listeners run without the lock, so that they may emit or listen themselves.
    lock.unlock();
    for (const NamedEventListener& listener : matching) {
      try {
        listener(next);
      } catch (...) {
        // Dropped: an emitter has nobody to report a listener's failure to.
      }
    }
    lock.lock();
  }
  emitting_ = false;
}

std::uint64_t listen_named_event(const App& app, std::string name, NamedEventListener listener) {
  return app.core().named_events.listen(std::move(name), std::move(listener));
}

void emit_named_event(const App& app, std::string name, std::string payload) {
  app.core().named_events.emit(NamedEvent{std::move(name), std::move(payload)});
}

}  // namespace qm::platform
