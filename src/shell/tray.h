// The tray icon and its menu: how the user brings the window back, turns start at sign-in on or
// off, asks for an update check and quits.
#pragma once

#include <optional>
#include <string_view>

#include "platform/application.h"
#include "platform/autostart.h"
#include "platform/tray.h"

namespace qm::shell {

// Brings the window "main" forward: unminimize, show and focus, in this order. Each failure is
// dropped and the next step still runs; nothing happens when there is no such window. Callable from
// any thread: from another thread the steps are posted to the main thread, and the caller does not
// wait for them.
void focus_main_window(const platform::App& app);

// The tray icon whose id is "tray", or nothing.
std::optional<platform::TrayIcon> find_tray(const platform::App& app);

// The setup step's part: builds the menu and the tray icon. Any failure is the step's failure.
[[nodiscard]] Status build_tray(const platform::App& app);

// What a menu item's id asks for. Ids are compared byte for byte.
enum class TrayMenuAction { kOpen, kToggleAutostart, kCheckForUpdates, kQuit, kNothing };
TrayMenuAction tray_menu_action(std::string_view item_id);

// Whether an icon event brings the window forward: a left click released, nothing else.
bool brings_window_forward(const platform::TrayIconEvent& event);

// Turns start at sign-in on when it is off (or the question fails), off when it is on, and answers
// the state to show afterwards: asked anew, an error counting as off. Failures are dropped.
bool toggle_autostart(platform::Autostart& autostart);

// The menu handler; `autostart_item` is the check item "autostart".
void on_tray_menu_event(const platform::App& app, std::string_view item_id,
                        const platform::CheckMenuItem& autostart_item);

// The icon handler.
void on_tray_icon_event(const platform::TrayIcon& icon, const platform::TrayIconEvent& event);

}  // namespace qm::shell
