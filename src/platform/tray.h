// Tray icons: a StatusNotifierItem of our own on the session bus, registered with the desktop's
// org.kde.StatusNotifierWatcher, and its menu exported as com.canonical.dbusmenu by libdbusmenu-glib.
//
// Without a watcher (a desktop that shows no such icons, such as plain GNOME) the item is on the bus
// with nobody to show it; the icon tells whether a host shows it (host_present). When a watcher
// appears later, or restarts, the item registers with it again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/context.h"
#include "platform/application.h"
#include "platform/window.h"

namespace qm::platform {

struct TrayCore;
struct MenuItemCore;

// A tray icon event as the host reports it. Hosts of this protocol report clicks once released:
// Activate is a left click (state up), SecondaryActivate a middle click, ContextMenu a right click
// (the host shows the exported menu itself). Hosts report no double clicks and no pointer movement;
// the kinds are here because the handlers' decisions cover them.
enum class TrayEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;
  std::string id;     // the tray icon's id
  Position position;  // where the host says the pointer was (screen coordinates)
};

// A menu entry: a plain item, a check item or a separator. Handles are cheap to copy; the entry lives
// as long as a handle or a menu holding it does.
class MenuItem {
 public:
  explicit MenuItem(std::shared_ptr<MenuItemCore> core) : core_(std::move(core)) {}
  // "" for a separator.
  const std::string& id() const;
  std::shared_ptr<MenuItemCore> core() const { return core_; }

 private:
  std::shared_ptr<MenuItemCore> core_;
};

class CheckMenuItem {
 public:
  explicit CheckMenuItem(std::shared_ptr<MenuItemCore> core) : core_(std::move(core)) {}
  const std::string& id() const;
  // Sets the check mark that hosts show; from any thread (the change is made on the main thread,
  // and the caller waits for it).
  [[nodiscard]] Status set_checked(bool checked) const;
  MenuItem item() const { return MenuItem(core_); }

 private:
  std::shared_ptr<MenuItemCore> core_;
};

// Menu entries, made on the main thread (from another thread the caller waits). Ids are compared
// byte for byte; an item's id must not be empty. Texts are shown as they are: "_" is no mnemonic.
[[nodiscard]] Result<MenuItem> make_menu_item(const App& app, std::string id, std::string text, bool enabled);
[[nodiscard]] Result<CheckMenuItem> make_check_menu_item(const App& app, std::string id, std::string text,
                                                         bool enabled, bool checked);
[[nodiscard]] Result<MenuItem> make_menu_separator(const App& app);

// A menu of entries in order. Two items with the same id, or an entry already in a menu, are refused.
class Menu {
 public:
  struct Core;
  explicit Menu(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core() const { return core_; }

 private:
  std::shared_ptr<Core> core_;
};
[[nodiscard]] Result<Menu> make_menu(const App& app, const std::vector<MenuItem>& entries);

// A handle of a built tray icon; cheap to copy, usable from any thread.
class TrayIcon {
 public:
  explicit TrayIcon(std::shared_ptr<TrayCore> core) : core_(std::move(core)) {}

  const std::string& id() const;
  App app() const;
  // The text hosts show when the pointer rests on the icon; hosts are told of the change at once.
  [[nodiscard]] Status set_tooltip(std::string_view text) const;
  // Whether a panel can show the icon now: the desktop's watcher says a host is registered with it.
  // False without a watcher or a session bus. Follows the watcher's changes on the main thread.
  bool host_present() const;

 private:
  std::shared_ptr<TrayCore> core_;
};

// Called on the main thread with the id of the activated menu item.
using TrayMenuHandler = std::function<void(const App& app, std::string_view item_id)>;
// Called on the main thread for each event of the icon.
using TrayIconHandler = std::function<void(const TrayIcon& icon, const TrayIconEvent& event)>;

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}

  TrayIconBuilder& tooltip(std::string text);
  TrayIconBuilder& menu(Menu menu);
  // Whether a left click opens the menu (the item then tells hosts it is a menu only). Off by default.
  TrayIconBuilder& menu_on_left_click(bool on);
  TrayIconBuilder& on_menu_event(TrayMenuHandler handler);
  TrayIconBuilder& on_icon_event(TrayIconHandler handler);
  // Straight-alpha RGBA pixels, which must outlive the application (the context's images do).
  TrayIconBuilder& icon(config::RgbaImage image);

  // Puts the item and its menu on the session bus, registers it with the watcher whenever there is
  // one, and adds it to the application's tray registry. Runs on the main thread (from another
  // thread the caller waits). Fails for an empty id or a malformed image; no session bus is no
  // failure (the icon then never shows).
  [[nodiscard]] Result<TrayIcon> build(const App& app);

 private:
  std::string id_;
  std::string tooltip_;
  std::optional<Menu> menu_;
  bool menu_on_left_click_ = false;
  TrayMenuHandler on_menu_;
  TrayIconHandler on_icon_;
  std::optional<config::RgbaImage> icon_;
};

// The first tray icon in the registry, in the order they were built, whose id is exactly `id`.
// Takes the registry's lock only while it looks; any thread.
std::optional<TrayIcon> find_tray_icon(const App& app, std::string_view id);

// The icon's pixels for the StatusNotifierItem protocol: ARGB32 in network byte order (A, R, G, B
// bytes per pixel) from straight-alpha RGBA.
std::vector<std::uint8_t> argb32_from_rgba(const config::RgbaImage& image);

// A label for dbusmenu, where "_" marks a mnemonic: each "_" doubled so the text shows as given.
std::string dbusmenu_label(std::string_view text);

}  // namespace qm::platform
