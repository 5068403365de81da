// Whether the desktop shows tray icons now: a StatusNotifierItem host (a panel's tray area) is
// registered with the desktop's org.kde.StatusNotifierWatcher. Without a watcher (plain GNOME
// without its AppIndicator extension), or while the watcher says that no host is registered, an
// item on the bus is shown nowhere.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

namespace qm::platform {

// Follows the watcher: its name on the bus, its IsStatusNotifierHostRegistered property, and the
// changes it announces (StatusNotifierHostRegistered, StatusNotifierHostUnregistered and
// PropertiesChanged). A watcher that cannot say whether a host is registered counts as one without.
class TrayHostWatch {
 public:
  // Starts following on `bus`. The callbacks run in the calling thread's thread-default main
  // context, `on_watcher_appeared` each time a watcher appears (a panel started or restarted).
  TrayHostWatch(GDBusConnection* bus, std::function<void()> on_watcher_appeared);
  // Stops following; on the thread that made it.
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  // Whether a watcher is on the bus now. Any thread.
  bool watcher_present() const;
  // Whether a watcher is on the bus and has said that a host is registered with it. Any thread.
  bool host_present() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::platform
