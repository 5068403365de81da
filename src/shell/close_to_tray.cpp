#include "shell/close_to_tray.h"

namespace qm::shell {

void on_close_requested(const platform::Window& window, platform::WindowEvent& event) {
  // For now every window event passes untouched; hiding to the tray on close comes with its own task.
  (void)window;
  (void)event;
}

void on_run_event(platform::App& app, platform::AppEvent& event) {
  // For now every application event passes untouched; refusing code-less exit requests comes with
  // its own task.
  (void)app;
  (void)event;
}

}  // namespace qm::shell
