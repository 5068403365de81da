/*
 * Plays the tray side of the StatusNotifierItem protocol on a session bus. It serves an
 * org.kde.StatusNotifierWatcher object, records each item that registers with it, and counts every
 * org.kde.StatusNotifierItem signal on the bus. It then talks to one chosen item: it reads the
 * item's properties, calls its activation methods, and reads and clicks its com.canonical.dbusmenu
 * menu. The watcher's well-known name is owned apart from its object, and the host's presence can
 * be toggled and announced three ways. Handlers share the State, whose mutex guards the records
 * and the chosen item and whose condition variable wakes the waits.
 */
#include "fake_tray_host.h"

#include "harness.h"

namespace qm::e2e {

// host_registered is what IsStatusNotifierHostRegistered answers, and host_answers counts reads of
// it. item_name and item_path pick the item that property reads and calls go to; they are set by
// the latest registration or by use_item.
struct FakeTrayHost::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool host_registered = true;
  std::size_t host_answers = 0;
  std::vector<ItemRegistration> registrations;
  std::map<std::string, std::size_t> signals;
  std::string item_name;
  std::string item_path;
};

namespace {

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Only RegisterStatusNotifierItem is recorded. RegisterStatusNotifierHost gets the same empty
// reply with nothing stored.
void watcher_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                  gpointer data) {
  auto* state = static_cast<FakeTrayHost::State*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    ItemRegistration r;
    r.sender = sender != nullptr ? sender : "";
    r.service = service;
    // A path names an object of the caller; a bus name an item at the protocol's usual path.
    if (!r.service.empty() && r.service.front() == '/') {
      r.bus_name = r.sender;
      r.object_path = r.service;
    } else {
      r.bus_name = r.service;
      r.object_path = "/StatusNotifierItem";
    }
    {
      std::lock_guard lock(state->mutex);
      state->registrations.push_back(r);
      // The newest registration becomes the item talked to, replacing any choice made by use_item.
      state->item_name = r.bus_name;
      state->item_path = r.object_path;
    }
    state->changed.notify_all();
    // The signal carries the service string as sent, not the derived bus name. A null destination
    // broadcasts it, and it is sent after the lock is released.
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError**, gpointer data) {
  auto* state = static_cast<FakeTrayHost::State*>(data);
  const std::string property = name;
  // Each read is counted and wakes waiters, so a test can tell that the item asked whether a host
  // is there.
  if (property == "IsStatusNotifierHostRegistered") {
    bool registered = false;
    {
      std::lock_guard lock(state->mutex);
      registered = state->host_registered;
      ++state->host_answers;
    }
    state->changed.notify_all();
    return g_variant_new_boolean(registered);
  }
  // ProtocolVersion is 0. The remaining property, RegisteredStatusNotifierItems, lists each
  // registered service string in order of arrival, repeats included.
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(state->mutex);
  for (const auto& r : state->registrations) g_variant_builder_add(&items, "s", r.service.c_str());
  return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable kWatcherVtable = {watcher_call, watcher_property, nullptr, {}};

// The subscription has no sender or path, so every org.kde.StatusNotifierItem signal on the bus is
// counted under its member name, such as "NewIcon", whoever sends it.
void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                    GVariant*, gpointer data) {
  auto* state = static_cast<FakeTrayHost::State*>(data);
  {
    std::lock_guard lock(state->mutex);
    ++state->signals[signal];
  }
  state->changed.notify_all();
}

// Reads one dbusmenu node (id, properties, children) and ignores its children. type falls back to
// "standard". toggle_state, enabled and visible are set only when present with the expected type;
// otherwise the entry's own defaults stand.
TrayMenuEntry read_entry(GVariant* layout) {
  TrayMenuEntry entry;
  GVariant* properties = nullptr;
  g_variant_get_child(layout, 0, "i", &entry.id);
  properties = g_variant_get_child_value(layout, 1);
  GVariantDict dict;
  g_variant_dict_init(&dict, properties);
  const gchar* text = nullptr;
  entry.type = g_variant_dict_lookup(&dict, "type", "&s", &text) ? text : "standard";
  if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
  if (g_variant_dict_lookup(&dict, "toggle-type", "&s", &text)) entry.toggle_type = text;
  gint32 state = -1;
  if (g_variant_dict_lookup(&dict, "toggle-state", "i", &state)) entry.toggle_state = state;
  gboolean flag = TRUE;
  if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
  flag = TRUE;
  if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
  g_variant_dict_clear(&dict);
  g_variant_unref(properties);
  return entry;
}

}  // namespace

// host fixes what IsStatusNotifierHostRegistered answers until register_host or unregister_host is
// called. The watcher object and the signal subscription are set up at once, but the well-known
// name is owned only with kStartNow; with kStartLater the watcher appears only when start_watcher
// is called.
FakeTrayHost::FakeTrayHost(const std::string& bus_address, Watcher watcher, Host host)
    : state_(std::make_shared<State>()), peer_(std::make_unique<BusPeer>(bus_address)) {
  state_->host_registered = host == Host::kRegistered;
  if (!peer_->connected()) return;
  peer_->run([&] {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    registration_id_ =
        g_dbus_connection_register_object(peer_->connection(), "/StatusNotifierWatcher", info->interfaces[0],
                                          &kWatcherVtable, state_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(info);
    subscription_id_ = g_dbus_connection_signal_subscribe(peer_->connection(), nullptr, kItemInterface,
                                                          nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          on_item_signal, state_.get(), nullptr);
  });
  if (watcher == Watcher::kStartNow) start_watcher();
}

// The handlers get the State as a raw pointer, so the peer and its connection go before the State
// does.
FakeTrayHost::~FakeTrayHost() { peer_.reset(); }

// The object is already registered; owning the name is what lets items find the watcher.
// stop_watcher releases the name but leaves the object in place.
bool FakeTrayHost::start_watcher() { return connected() && peer_->own_name("org.kde.StatusNotifierWatcher"); }

void FakeTrayHost::stop_watcher() {
  if (connected()) peer_->release_name("org.kde.StatusNotifierWatcher");
}

namespace {

// kHostSignals emits the no-argument host signal, and kPropertiesChanged sends the new value in
// the changed dictionary. Any other announcement lists the property as invalidated, so a listener
// must read it again, and watcher_property counts that read.
void announce_host(GDBusConnection* connection, bool registered, FakeTrayHost::Announcement announcement) {
  constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
  constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
  constexpr const char* kProperty = "IsStatusNotifierHostRegistered";
  if (announcement == FakeTrayHost::Announcement::kHostSignals) {
    g_dbus_connection_emit_signal(
        connection, nullptr, kWatcherPath, kWatcherInterface,
        registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
    return;
  }
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  GVariantBuilder invalidated;
  g_variant_builder_init(&invalidated, G_VARIANT_TYPE("as"));
  if (announcement == FakeTrayHost::Announcement::kPropertiesChanged) {
    g_variant_builder_add(&changed, "{sv}", kProperty, g_variant_new_boolean(registered));
  } else {
    g_variant_builder_add(&invalidated, "s", kProperty);
  }
  // Passing the builders to g_variant_new ends them. Both arrays are always sent, one of them
  // empty.
  g_dbus_connection_emit_signal(
      connection, nullptr, kWatcherPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", kWatcherInterface, &changed, &invalidated), nullptr);
}

}  // namespace

void FakeTrayHost::register_host(Announcement announcement) {
  {
    std::lock_guard lock(state_->mutex);
    // The state changes before the announcement, so a listener that reads the property in response
    // sees the new value.
    state_->host_registered = true;
  }
  if (connected()) announce_host(peer_->connection(), true, announcement);
}

void FakeTrayHost::unregister_host(Announcement announcement) {
  {
    std::lock_guard lock(state_->mutex);
    state_->host_registered = false;
  }
  if (connected()) announce_host(peer_->connection(), false, announcement);
}

bool FakeTrayHost::wait_for_host_answer(std::size_t count, std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(state_->mutex);
    // Reads counted before the call satisfy the wait. On timeout, no round trip is tried.
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->host_answers >= count; })) return false;
  }
  return round_trip_to_item();
}

bool FakeTrayHost::round_trip_to_item() {
  if (!connected()) return false;
  // The watcher answers on the peer's thread: once a job there has run, its answers are on their way
  // ahead of the call below.
  peer_->run([] {});
  // True only when an item has been chosen and its Id property could be read.
  return item_property("Id") != nullptr;
}

std::vector<ItemRegistration> FakeTrayHost::registrations() const {
  std::lock_guard lock(state_->mutex);
  return state_->registrations;
}

std::optional<ItemRegistration> FakeTrayHost::wait_for_registration(std::size_t count,
                                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [&] { return state_->registrations.size() >= count; })) {
    return std::nullopt;
  }
  // count is 1-based: count 2 returns the second registration, whatever came after it.
  return state_->registrations[count - 1];
}

void FakeTrayHost::use_item(const std::string& bus_name, const std::string& object_path) {
  std::lock_guard lock(state_->mutex);
  state_->item_name = bus_name;
  state_->item_path = object_path;
}

// Asks the bus for every name and keeps the last one, in listed order, that starts with
// org.kde.StatusNotifierItem-. This finds an item even if it never registered with this watcher.
// Gives nullopt when the call fails or nothing matches.
std::optional<std::string> FakeTrayHost::find_item_on_bus() const {
  Variant names = peer_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "ListNames", nullptr);
  if (!names) return std::nullopt;
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  std::optional<std::string> found;
  const gchar* name = nullptr;
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (std::string(name).rfind("org.kde.StatusNotifierItem-", 0) == 0) found = name;
  }
  g_variant_iter_free(iter);
  return found;
}

Variant FakeTrayHost::item_property(const std::string& name) const {
  // The target is copied under the lock and the bus call is made outside it, so the lock is never
  // held across a call. With no item chosen, there is nothing to ask and null comes back.
  std::string bus_name, path;
  {
    std::lock_guard lock(state_->mutex);
    bus_name = state_->item_name;
    path = state_->item_path;
  }
  if (bus_name.empty()) return nullptr;
  return peer_->get_property(bus_name, path, kItemInterface, name);
}

std::optional<std::string> FakeTrayHost::item_string(const std::string& name) const {
  Variant value = item_property(name);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<bool> FakeTrayHost::item_is_menu() const {
  Variant value = item_property("ItemIsMenu");
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

std::optional<std::string> FakeTrayHost::tooltip_title() const {
  Variant value = item_property("ToolTip");
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(sa(iiay)ss)"))) return std::nullopt;
  const gchar* title = nullptr;
  // Child 2 of (sa(iiay)ss) is the first string after the pixmap array.
  g_variant_get_child(value.get(), 2, "&s", &title);
  return std::string(title);
}

// Each (iiay) entry becomes a pixmap with its width, height and bytes copied as sent, without
// checking them against width times height. A missing or mistyped property gives an empty list.
std::vector<TrayPixmap> FakeTrayHost::icon_pixmaps() const {
  std::vector<TrayPixmap> pixmaps;
  Variant value = item_property("IconPixmap");
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a(iiay)"))) return pixmaps;
  for (gsize i = 0; i < g_variant_n_children(value.get()); ++i) {
    GVariant* entry = g_variant_get_child_value(value.get(), i);
    TrayPixmap pixmap;
    g_variant_get_child(entry, 0, "i", &pixmap.width);
    g_variant_get_child(entry, 1, "i", &pixmap.height);
    GVariant* bytes = g_variant_get_child_value(entry, 2);
    gsize size = 0;
    const auto* data = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmap.argb.assign(data, data + size);
    g_variant_unref(bytes);
    g_variant_unref(entry);
    pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

std::optional<std::string> FakeTrayHost::menu_path() const {
  Variant value = item_property("Menu");
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

// The path comes from the caller because item calls and menu calls go to different objects under
// the same bus name. The wait is 10 seconds, and error is passed on to the peer's call.
Variant FakeTrayHost::call_item(const std::string& path, const std::string& interface,
                                const std::string& method, GVariant* parameters, std::string* error) {
  std::string bus_name;
  {
    std::lock_guard lock(state_->mutex);
    bus_name = state_->item_name;
  }
  return peer_->call(bus_name, path, interface, method, parameters, std::chrono::seconds(10), error);
}

// Sends (x, y) to the item's own path and returns true when the call returned a value.
// secondary_activate and context_menu below do the same with their own methods.
bool FakeTrayHost::activate(int x, int y) {
  std::string path;
  {
    std::lock_guard lock(state_->mutex);
    path = state_->item_path;
  }
  return call_item(path, kItemInterface, "Activate", g_variant_new("(ii)", x, y)) != nullptr;
}

bool FakeTrayHost::secondary_activate(int x, int y) {
  std::string path;
  {
    std::lock_guard lock(state_->mutex);
    path = state_->item_path;
  }
  return call_item(path, kItemInterface, "SecondaryActivate", g_variant_new("(ii)", x, y)) != nullptr;
}

bool FakeTrayHost::context_menu(int x, int y) {
  std::string path;
  {
    std::lock_guard lock(state_->mutex);
    path = state_->item_path;
  }
  return call_item(path, kItemInterface, "ContextMenu", g_variant_new("(ii)", x, y)) != nullptr;
}

// Asks for the whole tree from root 0, with depth -1 and an empty property list. The reply's child
// 1 is the root node, whose child 2 holds the top-level entries, each boxed in a variant. Only
// those entries are returned; submenus are not flattened.
std::optional<std::vector<TrayMenuEntry>> FakeTrayHost::menu_layout() const {
  std::optional<std::string> path = menu_path();
  std::string bus_name;
  {
    std::lock_guard lock(state_->mutex);
    bus_name = state_->item_name;
  }
  // A missing Menu property or a failed call gives nullopt rather than an empty list.
  if (!path) return std::nullopt;
  const gchar* const all_properties[] = {nullptr};
  Variant reply = peer_->call(bus_name, *path, kMenuInterface, "GetLayout",
                              g_variant_new("(ii^as)", 0, -1, all_properties));
  if (!reply) return std::nullopt;
  GVariant* root = g_variant_get_child_value(reply.get(), 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<TrayMenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    entries.push_back(read_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

std::optional<TrayMenuEntry> FakeTrayHost::menu_entry(const std::string& label) const {
  std::optional<std::vector<TrayMenuEntry>> entries = menu_layout();
  if (!entries) return std::nullopt;
  for (const TrayMenuEntry& entry : *entries) {
    // Labels match exactly, so a label sent as "_Open" is not found as "Open". The first top-level
    // match wins.
    if (entry.label == label) return entry;
  }
  return std::nullopt;
}

bool FakeTrayHost::click_menu_entry(int id, std::string* error) {
  std::optional<std::string> path = menu_path();
  if (!path) return false;
  // Sends a dbusmenu Event of type "clicked" with an int32 0 as data and timestamp 0. Returns true
  // when the call returned a value.
  return call_item(*path, kMenuInterface, "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), error) != nullptr;
}

std::size_t FakeTrayHost::signal_count(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->signals.find(name);
  return it == state_->signals.end() ? 0 : it->second;
}

bool FakeTrayHost::wait_for_signal(const std::string& name, std::size_t count,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    auto it = state_->signals.find(name);
    return it != state_->signals.end() && it->second >= count;
  });
}

// Uses a host made only for this call, with kStartLater so it never owns the watcher name. Each
// try finds an item name on the bus, makes it the target and looks for the label. A single click
// is sent after the wait, and the result is false if no entry was found in time or the click got
// no value back.
bool choose_tray_menu_entry(const DesktopSession& session, const std::string& label,
                            std::chrono::milliseconds timeout) {
  FakeTrayHost host(session_bus_address(session), FakeTrayHost::Watcher::kStartLater);
  std::optional<TrayMenuEntry> entry;
  wait_until(timeout, [&] {
    std::optional<std::string> item = host.find_item_on_bus();
    if (!item) return false;
    host.use_item(*item);
    entry = host.menu_entry(label);
    return entry.has_value();
  });
  return entry && host.click_menu_entry(entry->id);
}

}  // namespace qm::e2e
