#include "platform/tray_host.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/gobject_ptr.h"

namespace qm::platform {

struct TrayHostWatch::State {
  // Fixed once made.
  GObjectPtr<GDBusConnection> bus;
  std::function<void()> on_watcher_appeared;

  // The making thread's alone.
  guint watch_id = 0;
  guint signals_id = 0;     // the watcher's own signals
  guint properties_id = 0;  // its PropertiesChanged
  std::string watcher;      // the watcher's unique name, "" while there is none
  // Counts the watcher's comings and goings, so that an answer of an earlier watcher is dropped.
  std::uint64_t watcher_changes = 0;

  std::atomic<bool> watcher_present{false};
  std::atomic<bool> host_present{false};
};

namespace {

using StateHandle = std::shared_ptr<TrayHostWatch::State>;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

const StateHandle& handle_of(gpointer data) { return *static_cast<StateHandle*>(data); }
void delete_handle(gpointer data) { delete static_cast<StateHandle*>(data); }

void stop_listening(TrayHostWatch::State& state) {
  if (state.signals_id != 0)
    g_dbus_connection_signal_unsubscribe(state.bus.get(), std::exchange(state.signals_id, 0));
  if (state.properties_id != 0) {
    g_dbus_connection_signal_unsubscribe(state.bus.get(), std::exchange(state.properties_id, 0));
  }
}

// A read of the property under way, and the watcher it was asked of.
struct Reading {
  StateHandle state;
  std::uint64_t watcher_changes = 0;
};

void on_host_property(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
  GErrorPtr error;
  GVariantPtr reply = GVariantPtr::adopt(
      g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(bus), result, error.out()));
  TrayHostWatch::State& state = *reading->state;
  if (reading->watcher_changes != state.watcher_changes) return;  // that watcher is gone
  // An error, or an answer that is no boolean, counts as no host: the window then stays reachable.
  bool registered = false;
  if (reply) {
    GVariantPtr value = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
    GVariantPtr inner = GVariantPtr::adopt(g_variant_get_variant(value.get()));
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN))
      registered = g_variant_get_boolean(inner.get());
  }
  state.host_present = registered;
}

void read_host_property(const StateHandle& state) {
  g_dbus_connection_call(state->bus.get(), state->watcher.c_str(), kWatcherPath, kPropertiesInterface, "Get",
                         g_variant_new("(ss)", kWatcherName, kHostProperty), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_host_property,
                         new Reading{state, state->watcher_changes});
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant*, gpointer data) {
  const StateHandle& state = handle_of(data);
  const std::string_view name = signal;
  if (name == "StatusNotifierHostRegistered") {
    state->host_present = true;
  } else if (name == "StatusNotifierHostUnregistered") {
    // One host went; others may remain, which only the watcher knows.
    read_host_property(state);
  }
}

// Whether the PropertiesChanged arguments (interface, changed, invalidated) list the property among
// the invalidated ones, whose new values the signal leaves out.
bool invalidates_host_property(GVariant* parameters) {
  GVariantPtr invalidated = GVariantPtr::adopt(g_variant_get_child_value(parameters, 2));
  for (gsize i = 0; i < g_variant_n_children(invalidated.get()); ++i) {
    GVariantPtr name = GVariantPtr::adopt(g_variant_get_child_value(invalidated.get(), i));
    if (std::string_view(g_variant_get_string(name.get(), nullptr)) == kHostProperty) return true;
  }
  return false;
}

void on_properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  const StateHandle& state = handle_of(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;  // not the standard signal
  GVariantPtr interface = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
  if (std::string_view(g_variant_get_string(interface.get(), nullptr)) != kWatcherName) return;
  GVariantPtr changed = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
  GVariantPtr value =
      GVariantPtr::adopt(g_variant_lookup_value(changed.get(), kHostProperty, G_VARIANT_TYPE_BOOLEAN));
  if (value) {
    state->host_present = g_variant_get_boolean(value.get());
  } else if (invalidates_host_property(parameters)) {
    read_host_property(state);
  }
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  const StateHandle& state = handle_of(data);
  stop_listening(*state);
  ++state->watcher_changes;
  state->watcher = owner;
  state->watcher_present = true;
  state->host_present = false;  // until the new watcher says otherwise
  // Listening starts before the property is read: the bus applies the match first, so nothing the
  // watcher announces after its answer is missed.
  state->signals_id = g_dbus_connection_signal_subscribe(bus, owner, kWatcherName, nullptr, kWatcherPath,
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
                                                         new StateHandle(state), delete_handle);
  state->properties_id = g_dbus_connection_signal_subscribe(
      bus, owner, kPropertiesInterface, "PropertiesChanged", kWatcherPath, kWatcherName,
      G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed, new StateHandle(state), delete_handle);
  read_host_property(state);
  if (!state->on_watcher_appeared) return;
  try {
    state->on_watcher_appeared();
  } catch (...) {
    // Dropped: nothing may cross into GDBus's C frames.
  }
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  const StateHandle& state = handle_of(data);
  stop_listening(*state);
  ++state->watcher_changes;
  state->watcher.clear();
  state->watcher_present = false;
  state->host_present = false;
}

}  // namespace

TrayHostWatch::TrayHostWatch(GDBusConnection* bus, std::function<void()> on_appeared)
    : state_(std::make_shared<State>()) {
  state_->bus = GObjectPtr<GDBusConnection>::take_ref(bus);
  state_->on_watcher_appeared = std::move(on_appeared);
  // Reported now whether a watcher is there, and again each time one comes or goes.
  state_->watch_id =
      g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                     on_watcher_vanished, new StateHandle(state_), delete_handle);
}

TrayHostWatch::~TrayHostWatch() {
  g_bus_unwatch_name(state_->watch_id);
  stop_listening(*state_);
  ++state_->watcher_changes;  // a read still under way is dropped when it comes back
}

bool TrayHostWatch::watcher_present() const { return state_->watcher_present; }

bool TrayHostWatch::host_present() const { return state_->host_present; }

}  // namespace qm::platform
