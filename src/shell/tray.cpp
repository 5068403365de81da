#include "shell/tray.h"

namespace qm::shell {

void focus_main_window(const platform::App& app) {
  std::optional<platform::Window> window = app.window("main");
  if (!window) return;
  // Each step is tried whatever the one before it answered: a window that cannot be unminimized may
  // still be shown and focused.
  drop_failure(window->unminimize());
  drop_failure(window->show());
  drop_failure(window->focus());
}

}  // namespace qm::shell
