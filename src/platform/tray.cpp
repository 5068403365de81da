/*
 * Exports the application's one tray icon as a StatusNotifierItem on the D-Bus session bus, with
 * an optional dbusmenu menu. A TrayIconBuilder collects the settings, and build, on the main
 * thread, makes a TrayCore, connects an activation record to each non-separator menu entry, and
 * puts the core on the bus. There it registers the item object, serves the menu, owns a name and
 * registers with the watcher once both that name and a watcher are there. Host calls are answered
 * at once and then reported to the icon handler, and menu clicks go to the menu handler. The
 * tooltip alone may be changed from any thread; menu entries are made on the main thread and each
 * can join only one menu.
 */
#include "platform/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <mutex>

#include "platform/app_core.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "platform/session_bus.h"
#include "platform/tray_host.h"

namespace qm::platform {

// Separators get an empty id and, at build, no activation record.
enum class EntryKind { kItem, kCheck, kSeparator };

// Shared by every MenuItem handle for the entry and by the Menu that lists it.
struct MenuItemCore {
  std::string id;
  EntryKind kind = EntryKind::kItem;
  GObjectPtr<DbusmenuMenuitem> item;
  // Set by make_menu once the entry joins a menu; nothing here clears it, so an entry joins at
  // most one menu.
  bool in_menu = false;  // main thread only
};

// root is the invisible parent the menu server exports; entries keeps the listed order so build
// can connect each entry's activation signal.
struct Menu::Core {
  GObjectPtr<DbusmenuMenuitem> root;
  std::vector<std::shared_ptr<MenuItemCore>> entries;
};

// The GDBus and dbusmenu callbacks receive a raw pointer to this core as their user data, so its
// address must stay fixed while it is on the bus.
struct TrayCore {
  // Fixed once built.
  std::weak_ptr<TrayCore> self;
  // self lets a callback that holds only a raw pointer make an owning TrayIcon handle for the icon
  // handler.
  std::string id;
  std::shared_ptr<AppCore> app;
  std::string title;
  std::string item_id;
  // Comes from menu_on_left_click and is published as ItemIsMenu.
  bool item_is_menu = false;
  int icon_width = 0;
  int icon_height = 0;
  // width * height * 4 bytes in ARGB order, or empty when no icon was set; empty is published as
  // an empty pixmap list.
  std::vector<std::uint8_t> icon_argb;
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;

  // The tooltip may change from any thread; readers copy it under the lock.
  std::mutex mutex;
  std::string tooltip;

  // Bus side, main thread only after build.
  GObjectPtr<GDBusConnection> bus;
  std::string bus_name;
  guint registration_id = 0;
  // Stays 0 when there is no session bus; set_tooltip only emits a signal once it is nonzero.
  guint owner_id = 0;
  // Keeps the watcher registration from repeating if the acquired callback fires again.
  bool name_acquired = false;
  // Made before the name is asked for, and fixed from then on: any thread may ask it.
  std::unique_ptr<TrayHostWatch> host_watch;
  std::shared_ptr<Menu::Core> menu;
  GObjectPtr<DbusmenuServer> menu_server;

  // One record per menu item, handed to its activation signal.
  struct Activation {
    TrayCore* tray;
    std::string item_id;
  };
  // Held by unique_ptr so each record keeps its address while the vector grows: the signal keeps
  // the raw pointer.
  std::vector<std::unique_ptr<Activation>> activations;
  std::vector<SignalConnection> connections;
};

namespace {

// Must match the path put_on_bus serves the menu at and the Menu property reports.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property names against this description before the vtable sees
// them.
constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

// The interface description, parsed once.
GDBusInterfaceInfo* item_interface() {
  // A function-local static is built once, even under concurrent first calls; only the interface
  // is kept and the parsed node is freed.
  static GDBusInterfaceInfo* const info = [] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    GDBusInterfaceInfo* interface = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return interface;
  }();
  return info;
}

// A new floating empty array of (iiay), used for each pixmap property the item has no image for.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One pixmap of width, height and bytes: a 16x16 icon gives a single entry holding 1024 bytes.
GVariant* icon_pixmaps(const TrayCore& tray) {
  if (tray.icon_argb.empty()) return empty_pixmaps();
  GVariant* bytes =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, tray.icon_argb.data(), tray.icon_argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", tray.icon_width, tray.icon_height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// Answers every property read. Fixed values cover what the item does not use, and a name outside
// the list gets UnknownProperty.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError** error, gpointer data) {
  auto* tray = static_cast<TrayCore*>(data);
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(tray->item_id.c_str());
  if (property == "Title") return g_variant_new_string(tray->title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconPixmap") return icon_pixmaps(*tray);
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
  if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
      property == "AttentionIconName" || property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // The tooltip is copied under the lock because set_tooltip may write it from another thread. It
  // fills the title field of the (icon name, pixmaps, title, description) struct.
  if (property == "ToolTip") {
    std::string tooltip;
    {
      std::lock_guard lock(tray->mutex);
      tooltip = tray->tooltip;
    }
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), "");
  }
  if (property == "ItemIsMenu") return g_variant_new_boolean(tray->item_is_menu);
  // The path "/" tells hosts there is no menu.
  if (property == "Menu") return g_variant_new_object_path(tray->menu ? kMenuPath : "/");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", name);
  return nullptr;
}

// Hands an icon event to the handler; nothing may cross back into GDBus.
void report_icon_event(TrayCore& tray, TrayIconEvent event) {
  // Without a handler nothing is reported; if the core is already being destroyed, lock() fails
  // and the event is dropped.
  if (!tray.on_icon) return;
  try {
    if (std::shared_ptr<TrayCore> self = tray.self.lock()) tray.on_icon(TrayIcon(self), event);
  } catch (...) {
    // Dropped: the host has been answered already, and a handler's failure is its own.
  }
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* tray = static_cast<TrayCore*>(data);
  const std::string_view name = method;
  // The host is answered first: what the click leads to is not its business.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Scroll carries (is), not (ii), so it must leave before the (ii) read below.
  if (name == "Scroll") return;
  TrayIconEvent event;
  event.kind = TrayEventKind::kClick;
  event.state = ButtonState::kUp;
  event.id = tray->id;
  // GDBus has already checked these calls' arguments against the description, so the remaining
  // three methods all carry two ints.
  g_variant_get(parameters, "(ii)", &event.position.x, &event.position.y);
  if (name == "Activate") {
    event.button = MouseButton::kLeft;
  } else if (name == "SecondaryActivate") {
    event.button = MouseButton::kMiddle;
  } else {  // ContextMenu: the host shows the exported menu; the click is reported all the same
    event.button = MouseButton::kRight;
  }
  report_icon_event(*tray, std::move(event));
}

// No set_property: every published property is read-only.
const GDBusInterfaceVTable kItemVtable = {method_call, get_property, nullptr, {}};

// Registers the item with the watcher under the name hosts know it by.
void register_with_watcher(const TrayCore& tray) {
  // Without a callback the call expects no reply: a watcher that refuses the item leaves it unshown,
  // which is all a failure could mean here.
  g_dbus_connection_call(tray.bus.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", tray.bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

// The item registers once it has its name and a watcher is there, whichever comes last, and again
// each time a watcher (re)appears.
void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* tray = static_cast<TrayCore*>(data);
  // Once this is set, the host watch's callback registers the item whenever a watcher (re)appears.
  if (tray->name_acquired) return;
  tray->name_acquired = true;
  if (tray->host_watch->watcher_present()) register_with_watcher(*tray);
}

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  // The record was made at build and carries the entry's id, copied then.
  auto* activation = static_cast<TrayCore::Activation*>(data);
  TrayCore& tray = *activation->tray;
  if (!tray.on_menu) return;
  try {
    tray.on_menu(app_of(tray.app), activation->item_id);
  } catch (...) {
    // Dropped: no exception may cross into libdbusmenu's C frames.
  }
}

// The item is adopted, so the entry holds the one reference the new item starts with.
std::shared_ptr<MenuItemCore> new_entry(std::string id, EntryKind kind) {
  auto core = std::make_shared<MenuItemCore>();
  core->id = std::move(id);
  core->kind = kind;
  core->item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  return core;
}

// The order of steps matters: the object and menu are served before the name is owned, and
// host_watch exists before on_name_acquired can read it.
Status put_on_bus(TrayCore& tray) {
  tray.bus = session_bus();
  // Success without a bus leaves owner_id at 0 and host_watch empty, so host_present is false and
  // set_tooltip emits nothing.
  if (!tray.bus) return {};  // no session bus: nobody could show the icon anyway
  GErrorPtr error;
  tray.registration_id = g_dbus_connection_register_object(tray.bus.get(), kItemPath, item_interface(),
                                                           &kItemVtable, &tray, nullptr, error.out());
  // A failed registration returns before the core is added to the application's trays.
  if (tray.registration_id == 0)
    return Error{"the tray icon could not be put on the bus: " + error.message()};
  if (tray.menu) {
    tray.menu_server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(tray.menu_server.get(), tray.menu->root.get());
  }
  // The name hosts know the item by, as the protocol's convention has it.
  tray.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Captures the core by reference, which relies on the core's fixed address inside its
  // shared_ptr.
  tray.host_watch = std::make_unique<TrayHostWatch>(tray.bus.get(), [&tray] {
    if (tray.name_acquired) register_with_watcher(tray);
  });
  // Owning with no flags neither replaces another owner nor allows replacement; losing the name
  // has no callback.
  tray.owner_id =
      g_bus_own_name_on_connection(tray.bus.get(), tray.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   on_name_acquired, nullptr, &tray, nullptr);
  return {};
}

}  // namespace

// Entries -----------------------------------------------------------------------------------------

const std::string& MenuItem::id() const { return core_->id; }
const std::string& CheckMenuItem::id() const { return core_->id; }

Status CheckMenuItem::set_checked(bool checked) const {
  // The lambda keeps its own reference to the entry.
  std::shared_ptr<MenuItemCore> core = core_;
  return run_on_main([core, checked]() -> Status {
    dbusmenu_menuitem_property_set_int(
        core->item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
        checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    return {};
  });
}

// dbusmenu reads a single underscore as an access-key marker, so each one is doubled to show
// literally: "Save_As" becomes "Save__As".
std::string dbusmenu_label(std::string_view text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

Result<MenuItem> make_menu_item(const App& app, std::string id, std::string text, bool enabled) {
  (void)app;
  // The id is checked before anything is made; an empty label is allowed.
  if (id.empty()) return Error{"a menu item needs an id"};
  return run_on_main([&]() -> Result<MenuItem> {
    auto core = new_entry(std::move(id), EntryKind::kItem);
    dbusmenu_menuitem_property_set(core->item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                   dbusmenu_label(text).c_str());
    dbusmenu_menuitem_property_set_bool(core->item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    return MenuItem(core);
  });
}

Result<CheckMenuItem> make_check_menu_item(const App& app, std::string id, std::string text, bool enabled,
                                           bool checked) {
  (void)app;
  if (id.empty()) return Error{"a menu item needs an id"};
  return run_on_main([&]() -> Result<CheckMenuItem> {
    auto core = new_entry(std::move(id), EntryKind::kCheck);
    DbusmenuMenuitem* item = core->item.get();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(text).c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(
        item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
        checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    return CheckMenuItem(core);
  });
}

Result<MenuItem> make_menu_separator(const App& app) {
  (void)app;
  return run_on_main([]() -> Result<MenuItem> {
    // The empty id keeps separators out of make_menu's duplicate-id check.
    auto core = new_entry("", EntryKind::kSeparator);
    dbusmenu_menuitem_property_set(core->item.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    return MenuItem(core);
  });
}

Result<Menu> make_menu(const App& app, const std::vector<MenuItem>& entries) {
  (void)app;
  return run_on_main([&]() -> Result<Menu> {
    // Everything is checked before any entry is marked, so a failed call leaves every entry free.
    // For [a, separator, a] this gives "two menu items have the id "a"", and the same handle twice
    // gives "listed twice".
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i].core();
      if (entry->in_menu) return Error{"the menu entry \"" + entry->id + "\" is in a menu already"};
      for (std::size_t j = 0; j < i; ++j) {
        if (entries[j].core() == entry) return Error{"a menu entry is listed twice"};
        if (!entry->id.empty() && entries[j].id() == entry->id) {
          return Error{"two menu items have the id \"" + entry->id + "\""};
        }
      }
    }
    auto core = std::make_shared<Menu::Core>();
    core->root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const MenuItem& entry : entries) {
      // Marking happens only after the whole list has passed the checks.
      entry.core()->in_menu = true;
      core->entries.push_back(entry.core());
      // The parent takes a reference of its own.
      dbusmenu_menuitem_child_append(core->root.get(), entry.core()->item.get());
    }
    return Menu(core);
  });
}

// Tray icon --------------------------------------------------------------------------------------

const std::string& TrayIcon::id() const { return core_->id; }

App TrayIcon::app() const { return app_of(core_->app); }

// host_watch is empty when there is no bus.
bool TrayIcon::host_present() const { return core_->host_watch && core_->host_watch->host_present(); }

// The text is stored before the signal goes out, so a host that reads ToolTip on hearing
// NewToolTip gets the new value.
Status TrayIcon::set_tooltip(std::string_view text) const {
  {
    std::lock_guard lock(core_->mutex);
    core_->tooltip = std::string(text);
  }
  // Emitting is thread-safe; hosts read the new value when they hear of it.
  if (core_->bus && core_->owner_id != 0) {
    g_dbus_connection_emit_signal(core_->bus.get(), nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr,
                                  nullptr);
  }
  return {};
}

TrayIconBuilder& TrayIconBuilder::tooltip(std::string text) {
  tooltip_ = std::move(text);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu(Menu menu) {
  menu_ = std::move(menu);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::menu_on_left_click(bool on) {
  menu_on_left_click_ = on;
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_menu_event(TrayMenuHandler handler) {
  on_menu_ = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::on_icon_event(TrayIconHandler handler) {
  on_icon_ = std::move(handler);
  return *this;
}
TrayIconBuilder& TrayIconBuilder::icon(config::RgbaImage image) {
  icon_ = image;
  return *this;
}

Result<TrayIcon> TrayIconBuilder::build(const App& app) {
  if (id_.empty()) return Error{"a tray icon needs an id"};
  // The size is worked out in std::size_t: a 2x2 image needs exactly 16 bytes, and a zero width or
  // height is refused.
  if (icon_ && (icon_->width == 0 || icon_->height == 0 ||
                icon_->rgba.size() != std::size_t{icon_->width} * icon_->height * 4)) {
    return Error{"the tray icon's image does not match its size"};
  }
  // The bus and dbusmenu objects are made on the main thread, where their callbacks run.
  return run_on_main([&]() -> Result<TrayIcon> {
    AppCore& app_core = app.core();
    {
      // The check and the push below are separate lock sections within one main-thread call.
      std::lock_guard lock(app_core.trays_mutex);
      // The protocol's hosts find an item at one fixed path of its connection: one icon per program.
      if (!app_core.trays.empty()) return Error{"the application has a tray icon already"};
    }
    auto tray = std::make_shared<TrayCore>();
    // Set before the core goes on the bus, so report_icon_event can always lock it.
    tray->self = tray;
    tray->id = id_;
    tray->app = app_core.self.lock();
    tray->title = app.context().package_identity.name;
    tray->item_id = app.context().config.identifier;
    tray->item_is_menu = menu_on_left_click_;
    tray->tooltip = tooltip_;
    tray->on_menu = on_menu_;
    tray->on_icon = on_icon_;
    if (icon_) {
      tray->icon_width = static_cast<int>(icon_->width);
      tray->icon_height = static_cast<int>(icon_->height);
      tray->icon_argb = argb32_from_rgba(*icon_);
    }
    if (menu_) {
      tray->menu = menu_->core();
      for (const auto& entry : tray->menu->entries) {
        // Separators cannot be activated and have no id to report.
        if (entry->kind == EntryKind::kSeparator) continue;
        tray->activations.push_back(
            std::make_unique<TrayCore::Activation>(TrayCore::Activation{tray.get(), entry->id}));
        tray->connections.push_back(connect_signal(entry->item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                                   on_item_activated, tray->activations.back().get()));
      }
    }
    // On failure the new core is dropped and the application still has no tray icon.
    if (Status on_bus = put_on_bus(*tray); !on_bus.ok()) return on_bus.error();
    {
      std::lock_guard lock(app_core.trays_mutex);
      app_core.trays.push_back(tray);
    }
    return TrayIcon(tray);
  });
}

// Callable from any thread: it scans the trays under the lock and returns nullopt when no id
// matches.
std::optional<TrayIcon> find_tray_icon(const App& app, std::string_view id) {
  AppCore& core = app.core();
  std::lock_guard lock(core.trays_mutex);
  for (const auto& tray : core.trays) {
    if (tray && tray->id == id) return TrayIcon(tray);
  }
  return std::nullopt;
}

// Reorders each RGBA pixel to ARGB: [10, 20, 30, 255] becomes [255, 10, 20, 30]. Trailing bytes
// short of a whole pixel are dropped.
std::vector<std::uint8_t> argb32_from_rgba(const config::RgbaImage& image) {
  std::vector<std::uint8_t> out;
  out.reserve(image.rgba.size());
  for (std::size_t at = 0; at + 4 <= image.rgba.size(); at += 4) {
    out.push_back(image.rgba[at + 3]);
    out.push_back(image.rgba[at]);
    out.push_back(image.rgba[at + 1]);
    out.push_back(image.rgba[at + 2]);
  }
  return out;
}

}  // namespace qm::platform
