#include "shell/close_to_tray.h"

#include "shell/notifications.h"

namespace qm::shell {

void close_to_tray(DesktopState& state, platform::WindowEvent& event, const std::function<Status()>& hide,
                   const std::function<void()>& post_notice) {
  if (event.kind() != platform::WindowEventKind::kCloseRequested) return;
  // A quit from the tray or a restart is under way: the window really closes.
  if (state.quitting.load()) return;
  event.prevent_close();
  drop_failure(hide());
  // The swap makes the notice a one-time event without a lock; a failed post still counts.
  if (!state.close_notice_shown.exchange(true, std::memory_order_seq_cst)) post_notice();
}

void refuse_codeless_exit(const DesktopState& state, platform::AppEvent& event) {
  if (event.kind() != platform::AppEventKind::kExitRequested) return;
  if (event.exit_code()) return;  // Quit (0), a restart, or another explicit exit
  if (state.quitting.load()) return;
  event.prevent_exit();
}

void on_close_requested(const platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::kCloseRequested) return;
  const platform::App app = window.app();
  close_to_tray(
      app.state<DesktopState>(), event, [&] { return window.hide(); },
      [&] { post_notification(app, kStillRunningTitle, kStillRunningBody); });
}

void on_run_event(platform::App& app, platform::AppEvent& event) {
  refuse_codeless_exit(app.state<DesktopState>(), event);
}

}  // namespace qm::shell
