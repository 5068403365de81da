// The application's and the windows' inner state, shared by the framework's own files only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/application.h"
#include "platform/download_files.h"
#include "platform/gobject_ptr.h"
#include "platform/launcher_badge.h"
#include "platform/named_events.h"
#include "platform/navigation_gate.h"
#include "platform/resize_edges.h"
#include "platform/webview_window.h"

namespace qm::platform {

struct TrayCore;

// Where a window is (outer position) and how large (inner size).
struct WindowGeometry {
  Position position;
  LogicalSize size;
};

// What a hidden window gets back when it is shown again: its geometry outside maximized and
// full-screen state, when known, and whether it was maximized.
struct Placement {
  std::optional<WindowGeometry> normal;
  bool maximized = false;
};

struct WindowCore : std::enable_shared_from_this<WindowCore> {
  std::string label;
  std::shared_ptr<AppCore> app;
  GObjectPtr<GtkWindow> window;
  GObjectPtr<WebKitWebView> webview;
  GObjectPtr<GtkCssProvider> background;

  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  PermissionHandler on_permission;
  LoadFailedHandler on_load_failed;

  // Kept up to date from the window's own events, on the main thread.
  bool destroyed = false;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  std::optional<Position> last_position;
  std::optional<LogicalSize> last_size;
  // The last geometry outside maximized and full-screen state.
  std::optional<WindowGeometry> last_normal;

  // What the window had when it was hidden, put back when it is shown again: a window that X11
  // unmaps loses its place, and the window manager would place it anew.
  std::optional<Placement> placement_before_hide;

  // The resize areas of an undecorated window (none for a decorated one).
  ResizeEdges resize_edges;

  // The program's own navigations of the webview, held while a load is provisional.
  NavigationGate navigation_gate;
  // Whether the page last committed in the webview is one of the program's own pages. The webview's
  // own address cannot tell: it names a load as soon as it is asked for.
  bool own_page_shown = false;

  std::vector<SignalConnection> connections;
};

struct AppCore {
  std::weak_ptr<AppCore> self;
  std::unique_ptr<const config::Context> context;
  std::vector<std::unique_ptr<Service>> services;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  PageCommandHandler page_command_handler;
  SetupStep setup;
  std::vector<WindowEventHandler> window_event_handlers;
  RunEventHandler run_event_handler;
  std::string executable_path;
  GObjectPtr<WebKitWebContext> web_context;
  NamedEventBus named_events;
  LauncherBadge launcher_badge;  // main thread only
  // The windows' downloads in progress, removed on the way out.
  std::shared_ptr<DownloadsInProgress> downloads = DownloadsInProgress::create();

  // Touched on the main thread only; the mutex lets App::window() be asked from anywhere.
  std::mutex windows_mutex;
  std::vector<std::shared_ptr<WindowCore>> windows;

  // The tray registry: icons in the order they were built. Any thread may look an icon up.
  std::mutex trays_mutex;
  std::vector<std::shared_ptr<TrayCore>> trays;

  bool loop_ending = false;
  int exit_code = 0;
};

// The handle of the application a core belongs to.
App app_of(const std::shared_ptr<AppCore>& core);

// Hands an event to the services' hooks, then to the run-event handler (main thread).
void dispatch_app_event(AppCore& core, AppEvent& event);

// Hands a window event to the services' hooks, then to every window-event handler (main thread).
void dispatch_window_event(WindowCore& window, WindowEvent& event);

// Raises an exit request; when nobody prevents it, ends the event loop with the code (main thread).
void request_exit(AppCore& core, std::optional<int> code);

// Adds a built window to the registry and tells the services (main thread).
void register_window(const std::shared_ptr<WindowCore>& window);

// Takes a destroyed window out of the registry; raises the exit request when it was the last one.
void forget_window(WindowCore& window);

}  // namespace qm::platform
