/*
 * Builds the tray icon and its menu, and routes their events. Menu clicks are mapped by item id to
 * an action in on_tray_menu_event, and a released left click on the icon brings the main window
 * forward through focus_main_window, which always runs its steps on the main thread. build_tray
 * runs during setup; the handler keeps its own copy of the autostart check item so that each
 * toggle can reset its mark. Quitting shares DesktopState's quitting flag with the shutdown path.
 */
#include "shell/tray.h"

#include "base/fatal.h"
#include "platform/main_thread.h"
#include "shell/desktop_state.h"
#include "shell/updates.h"

namespace qm::shell {
namespace {

// The id the icon is built with in build_tray and looked up by in find_tray; both must use this
// one value.
constexpr std::string_view kTrayId = "tray";

// A missing autostart service ends the program through qm::fatal instead of being answered as an
// error.
platform::Autostart& autostart_of(const platform::App& app) {
  auto* service = app.service<platform::AutostartService>();
  if (service == nullptr) qm::fatal("the autostart service is not registered");
  return *service;
}

// The window is looked up anew on each call, so a window that no longer exists is simply skipped.
void focus_steps(const platform::App& app) {
  std::optional<platform::Window> window = app.window("main");
  if (!window) return;
  // Each step is tried whatever the one before it answered: a window that cannot be unminimized may
  // still be shown and focused.
  drop_failure(window->unminimize());
  drop_failure(window->show());
  drop_failure(window->focus());
}

}  // namespace

void focus_main_window(const platform::App& app) {
  // Callers already on the main thread run the steps at once; any other thread posts them.
  if (platform::on_main_thread()) {
    focus_steps(app);
  } else {
    // The App is copied into the posted lambda, since the caller's reference may be gone by the
    // time it runs.
    platform::post_to_main([app] { focus_steps(app); });
  }
}

std::optional<platform::TrayIcon> find_tray(const platform::App& app) {
  return platform::find_tray_icon(app, kTrayId);
}

// Any other id, for example "" or "Open", gives kNothing, which the menu handler ignores.
TrayMenuAction tray_menu_action(std::string_view item_id) {
  if (item_id == "open") return TrayMenuAction::kOpen;
  if (item_id == "autostart") return TrayMenuAction::kToggleAutostart;
  if (item_id == "updates") return TrayMenuAction::kCheckForUpdates;
  if (item_id == "quit") return TrayMenuAction::kQuit;
  return TrayMenuAction::kNothing;
}

// All three must hold: a left-button press (state down), a right click or a double click gives
// false, so the window comes forward once per released left click.
bool brings_window_forward(const platform::TrayIconEvent& event) {
  return event.kind == platform::TrayEventKind::kClick && event.button == platform::MouseButton::kLeft &&
         event.state == platform::ButtonState::kUp;
}

// Example: is_enabled answers an error, so enable is tried; if the second query also fails, the
// answer is false and the item shows unchecked.
bool toggle_autostart(platform::Autostart& autostart) {
  Result<bool> on = autostart.is_enabled();
  if (on.ok() && *on) {
    drop_failure(autostart.disable());
  } else {
    drop_failure(autostart.enable());
  }
  // The state is read back instead of assumed, so the mark stays true to the system when enable or
  // disable failed.
  return autostart.is_enabled().value_or(false);
}

void on_tray_menu_event(const platform::App& app, std::string_view item_id,
                        const platform::CheckMenuItem& autostart_item) {
  switch (tray_menu_action(item_id)) {
    case TrayMenuAction::kOpen:
      focus_main_window(app);
      break;
    case TrayMenuAction::kToggleAutostart:
      // The mark follows the state found afterwards, whatever the host did with it on the click.
      drop_failure(autostart_item.set_checked(toggle_autostart(autostart_of(app))));
      break;
    case TrayMenuAction::kCheckForUpdates:
      // Started on the async runtime; the menu handler neither waits for it nor keeps it.
      tray_update_task(app);
      break;
    case TrayMenuAction::kQuit:
      // Set before the exit is asked for, so that the close and exit requests it brings pass.
      app.state<DesktopState>().quitting.exchange(true, std::memory_order_seq_cst);
      // Exit code 0; the quit path never reports a failure.
      app.exit(0);
      break;
    case TrayMenuAction::kNothing:
      break;
  }
}

void on_tray_icon_event(const platform::TrayIcon& icon, const platform::TrayIconEvent& event) {
  if (brings_window_forward(event)) focus_main_window(icon.app());
}

// Each item is made in turn and the first failure is returned at once. The menu's order is Open,
// separator, autostart, updates, separator, Quit; two separators are made, one for each place.
Status build_tray(const platform::App& app) {
  Result<platform::MenuItem> open = platform::make_menu_item(app, "open", "Open Quillmarsh", true);
  if (!open.ok()) return open.error();
  const bool autostart_on = autostart_of(app).is_enabled().value_or(false);  // an error counts as off
  Result<platform::CheckMenuItem> autostart = platform::make_check_menu_item(
      app, "autostart", "Start when I sign in to this computer", true, autostart_on);
  if (!autostart.ok()) return autostart.error();
  Result<platform::MenuItem> updates = platform::make_menu_item(app, "updates", "Check for updates", true);
  if (!updates.ok()) return updates.error();
  Result<platform::MenuItem> quit = platform::make_menu_item(app, "quit", "Quit Quillmarsh", true);
  if (!quit.ok()) return quit.error();
  Result<platform::MenuItem> first_separator = platform::make_menu_separator(app);
  if (!first_separator.ok()) return first_separator.error();
  Result<platform::MenuItem> second_separator = platform::make_menu_separator(app);
  if (!second_separator.ok()) return second_separator.error();
  Result<platform::Menu> menu = platform::make_menu(
      app, {*open, *first_separator, autostart->item(), *updates, *second_separator, *quit});
  if (!menu.ok()) return menu.error();

  platform::TrayIconBuilder builder{std::string(kTrayId)};
  // With menu_on_left_click(false) the left click reaches on_tray_icon_event and brings the window
  // forward instead of opening the menu.
  builder.tooltip("Quillmarsh")
      .menu(*menu)
      .menu_on_left_click(false)
      .on_menu_event([check = *autostart](const platform::App& app, std::string_view id) {
        on_tray_menu_event(app, id, check);
      })
      .on_icon_event(on_tray_icon_event);
  // Without a default window icon the tray icon is built with no icon set.
  if (app.context().default_window_icon) builder.icon(*app.context().default_window_icon);
  Result<platform::TrayIcon> icon = builder.build(app);
  if (!icon.ok()) return icon.error();
  // The registry keeps the icon; our handles go.
  return {};
}

}  // namespace qm::shell
