/*
 * Adapts the running application handle to the desktop operations that the page commands use. Each
 * call to main_window or tray does a fresh lookup of the window "main" or the tray icon. It wraps
 * what it finds in an adapter that forwards every operation unchanged, and returns null when
 * nothing is found. Autostart is read through the registered service and the version through the
 * package identity. Links go through an opener the desktop holds.
 */
#include "shell/app_desktop.h"

#include <utility>

#include "base/fatal.h"
#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "shell/notifications.h"
#include "shell/tray.h"

namespace qm::shell {
namespace {

// Owns the looked-up window; each override forwards to it and passes its status or value back
// untouched.
class MainWindow final : public MainWindowOperations {
 public:
  explicit MainWindow(platform::Window window) : window_(std::move(window)) {}

  Status unminimize() override { return window_.unminimize(); }
  Status show() override { return window_.show(); }
  Status request_user_attention() override { return window_.request_user_attention(); }
  Result<bool> is_visible() override { return window_.is_visible(); }
  Result<bool> is_focused() override { return window_.is_focused(); }
  Status set_badge_count(std::optional<std::uint32_t> count) override {
    return window_.set_badge_count(count);
  }

 private:
  platform::Window window_;
};

class TrayIcon final : public TrayIconOperations {
 public:
  explicit TrayIcon(platform::TrayIcon icon) : icon_(std::move(icon)) {}
  Status set_tooltip(std::string_view text) override { return icon_.set_tooltip(text); }

 private:
  platform::TrayIcon icon_;
};

class AppDesktop final : public DesktopOperations {
 public:
  explicit AppDesktop(platform::App app) : app_(std::move(app)) {}

  // Looks the window up on every call; the caller owns the returned adapter, and null tells it
  // there is no window labelled "main".
  std::unique_ptr<MainWindowOperations> main_window() override {
    std::optional<platform::Window> window = app_.window("main");
    if (!window) return nullptr;
    return std::make_unique<MainWindow>(std::move(*window));
  }

  // find_tray decides which icon counts; a missing icon gives null, which set_unread simply skips.
  std::unique_ptr<TrayIconOperations> tray() override {
    std::optional<platform::TrayIcon> icon = find_tray(app_);
    if (!icon) return nullptr;
    return std::make_unique<TrayIcon>(std::move(*icon));
  }

  void post_notification(std::string_view title, std::string_view body) override {
    shell::post_notification(app_, title, body);
  }

  Result<bool> autostart_enabled() override {
    auto* autostart = app_.service<platform::AutostartService>();
    // Registered at start, before any page can call: its absence is a programming error.
    if (autostart == nullptr) qm::fatal("the autostart service is not registered");
    return autostart->is_enabled();
  }

  std::string version() override { return app_.context().package_identity.version.to_string(); }

  platform::LinkOpener& link_opener() override { return opener_; }

 private:
  platform::App app_;
  // The desktop's own handler holds nothing, so each desktop has its own.
  platform::SystemLinkOpener opener_;
};

}  // namespace

// Moves the handle into a new desktop; each call builds a separate desktop with its own link
// opener.
std::shared_ptr<DesktopOperations> app_desktop(platform::App app) {
  return std::make_shared<AppDesktop>(std::move(app));
}

}  // namespace qm::shell
