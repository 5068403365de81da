#include "shell/setup.h"

#include <chrono>
#include <thread>

#include "base/fatal.h"
#include "config/build_settings.h"
#include "platform/async_runtime.h"
#include "platform/deep_link.h"
#include "platform/download_watch.h"
#include "platform/named_events.h"
#include "platform/opener.h"
#include "platform/webview_window.h"
#include "shell/downloads.h"
#include "shell/navigation_policy.h"
#include "shell/notifications.h"
#include "shell/page_global.h"
#include "shell/return_links.h"
#include "shell/tray.h"
#include "shell/updates.h"

namespace qm::shell {
namespace {

// The welcome page's own background (#0B0F14), so nothing light shows before the first paint.
constexpr platform::Rgba kBackground{11, 15, 20, 255};

// The web-content handlers of the main webview. The opener is the desktop's own and holds nothing, so
// each call takes a fresh one.
bool decide_navigation_with_system_opener(const Url& url, platform::NavigationStart start) {
  platform::SystemLinkOpener opener;
  return decide_navigation(url, start, opener);
}

platform::NewWindowAnswer new_window_with_system_opener(const Url& url, const platform::WindowFeatures&) {
  platform::SystemLinkOpener opener;
  return on_new_window_request(url, opener);
}

// A page of the main webview that fails to load gives way to the welcome page's offline screen.
std::optional<std::string> page_for_failed_load_of_app(const Url& url, platform::LoadFailure failure) {
  return page_for_failed_load(url, failure, app_url());
}

// The permission handler owns its one parsed copy of the base URL for the life of the webview.
platform::PermissionHandler permission_handler(Url base) {
  return [base = std::move(base)](const platform::Webview& webview, platform::PermissionKind kind) {
    // The top-level page, not the frame that asks.
    return on_permission_request(kind, webview.url(), base);
  };
}

// Every download of the main webview goes to the user's download folder, looked up afresh each time,
// and ends with a desktop notification.
bool handle_main_webview_download(const platform::Webview& webview, platform::DownloadEvent& event) {
  const DownloadDesktop desktop{
      [] { return download_folder(xdg::Environment::process()); },
      file_exists,
      [app = webview.app()](const DownloadNotice& notice) {
        post_notification(app, notice.title, notice.body);
      },
  };
  return handle_download(event, desktop);
}

// The one window of the application, on the welcome page.
Status build_main_window(platform::App& app, bool start_hidden) {
  const std::string page_global =
      page_global_script(app.context().package_identity.version.to_string(), config::QUIL_APP_URL, "linux");
  Result<platform::Window> window = platform::WebviewWindowBuilder(app, "main", "index.html")
                                        .title("Quillmarsh")
                                        .initialization_script(page_global)
                                        .page_command_bridge()
                                        .inner_size(1280, 820)
                                        .min_inner_size(900, 600)
                                        .visible(!start_hidden)
                                        .decorations(false)
                                        .background_color(kBackground)
                                        .webview_background_color(kBackground)
                                        .on_navigation(decide_navigation_with_system_opener)
                                        .on_new_window(new_window_with_system_opener)
                                        .on_permission(permission_handler(app_url()))
                                        .on_download(handle_main_webview_download)
                                        .on_load_failed(page_for_failed_load_of_app)
                                        .build();
  if (!window.ok()) return window.error();
  // The application keeps the window; our handle goes.
  return {};
}

// Registers the link schemes with the desktop, listens for new links and handles the links the program
// was started with. Nothing here can stop the start: a failed registration only means the desktop
// will not hand links to this copy of the program.
void set_up_return_links(const platform::App& app) {
  platform::DeepLinkService* deep_link = app.service<platform::DeepLinkService>();
  if (deep_link == nullptr) qm::fatal("the return-link service is not registered");
  if (const std::optional<std::vector<std::string>>& schemes = deep_link->schemes()) {
    for (const std::string& scheme : *schemes) {
      // The first failure ends the registrations; it is dropped.
      if (!deep_link->register_scheme(scheme).ok()) break;
    }
  }
  platform::listen_named_event(app, std::string(platform::kNewUrlEvent),
                               [app](const platform::NamedEvent& event) { on_deep_link_event(app, event); });
  for (const Url& link : deep_link->start_links()) handle_deep_link(app, link);
}

// Only the slow-start test build waits here (see config::START_HOLD_SECONDS): later launches that come
// meanwhile find the first instance still starting.
void hold_start_for_tests() {
  if (config::START_HOLD_SECONDS > 0)
    std::this_thread::sleep_for(std::chrono::seconds(config::START_HOLD_SECONDS));
}

}  // namespace

Status setup_app(platform::App& app, bool start_hidden) {
  hold_start_for_tests();
  if (Status built = build_main_window(app, start_hidden); !built.ok()) return built;
  if (Status built = build_tray(app); !built.ok()) return built;
  set_up_return_links(app);
  // Only the first instance comes this far: a later launch has handed over and ended before.
  platform::remove_download_leftovers(app, [] { return download_folder(xdg::Environment::process()); });
  platform::AsyncRuntime::get().spawn(background_update_loop(app));
  return {};
}

}  // namespace qm::shell
