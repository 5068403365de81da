#include "shell/close_to_tray.h"

#include "shell/notifications.h"
#include "shell/tray.h"

namespace qm::shell {

void close_to_tray(DesktopState& state, platform::WindowEvent& event, const CloseDesktop& desktop) {
  if (event.kind() != platform::WindowEventKind::kCloseRequested) return;
  // A quit from the tray or a restart is under way: the window really closes.
  if (state.quitting.load()) return;
  event.prevent_close();
  if (!desktop.tray_host_present()) {
    // Hidden, the window could be brought back from nowhere on screen; minimized, the desktop's task
    // list still has it. The notice, which points to the tray, waits for a close that hides.
    drop_failure(desktop.minimize());
    return;
  }
  drop_failure(desktop.hide());
  // The swap makes the notice a one-time event without a lock; a failed post still counts.
  if (!state.close_notice_shown.exchange(true, std::memory_order_seq_cst)) desktop.post_notice();
}

void refuse_codeless_exit(const DesktopState& state, platform::AppEvent& event,
                          const std::function<bool()>& tray_host_present) {
  if (event.kind() != platform::AppEventKind::kExitRequested) return;
  if (event.exit_code()) return;  // Quit (0), a restart, or another explicit exit
  if (state.quitting.load()) return;
  if (!tray_host_present()) return;
  event.prevent_exit();
}

namespace {

bool tray_host_present(const platform::App& app) {
  const std::optional<platform::TrayIcon> tray = find_tray(app);
  return tray && tray->host_present();
}

}  // namespace

void on_close_requested(const platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::kCloseRequested) return;
  const platform::App app = window.app();
  const CloseDesktop desktop{
      [&] { return tray_host_present(app); },
      [&] { return window.hide(); },
      [&] { return window.minimize(); },
      [&] { post_notification(app, kStillRunningTitle, kStillRunningBody); },
  };
  close_to_tray(app.state<DesktopState>(), event, desktop);
}

void on_run_event(platform::App& app, platform::AppEvent& event) {
  refuse_codeless_exit(app.state<DesktopState>(), event, [&] { return tray_host_present(app); });
}

}  // namespace qm::shell
