/*
 * Turns the builder's settings into a live window holding one webview. The setters only write a
 * heap-held Settings, so they can be called in any order. build() runs build_on_main on the main
 * thread, which moves the hooks into a new WindowCore and creates the webview and its GTK
 * toplevel. It then connects every signal, loads the first own page, shows the widgets and
 * registers the core with the application. on_load_changed then feeds each webview load event to
 * the core's navigation gate, which may give back an address to load, and it records whether an
 * own page is shown.
 */
#include "platform/webview_window.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/app_core.h"
#include "platform/bridge.h"
#include "platform/download_watch.h"
#include "platform/load_failure.h"
#include "platform/main_thread.h"
#include "platform/page_scheme.h"
#include "platform/webview_signals.h"

namespace qm::platform {

struct WebviewWindowBuilder::Settings {
  Settings(App app, std::string label, std::string initial_page)
      : app(std::move(app)), label(std::move(label)), initial_page(std::move(initial_page)) {}

  App app;
  std::string label;
  std::string initial_page;
  std::string title;
  // Used when inner_size() is never called, in logical pixels like the setter's.
  int width = 800;
  int height = 600;
  // Absent means no geometry hint is set, so the window manager's own minimum applies.
  std::optional<std::pair<int, int>> min_size;
  bool visible = true;
  bool decorations = true;
  std::optional<Rgba> background;
  std::optional<Rgba> webview_background;
  std::vector<std::string> scripts;
  bool page_command_bridge = false;
  NavigationHandler on_navigation;
  NewWindowHandler on_new_window;
  DownloadHandler on_download;
  PermissionHandler on_permission;
  LoadFailedHandler on_load_failed;
};

namespace {

// Lets a navigation the program asked for while the webview's load was provisional go once that load
// has committed or ended (see NavigationGate).
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  // data is the WindowCore pointer given when "load-changed" was connected in build_on_main.
  auto& core = *static_cast<WindowCore*>(data);
  using LoadEvent = NavigationGate::LoadEvent;
  // Stays kFinished only for WEBKIT_LOAD_FINISHED, the one case that assigns nothing.
  LoadEvent load = LoadEvent::kFinished;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      load = LoadEvent::kStarted;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      load = LoadEvent::kRedirected;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      load = LoadEvent::kCommitted;
      const char* uri = webkit_web_view_get_uri(webview);
      // Recomputed at each commit and read by on_decide_policy. A committed remote address sets it
      // to false, so page navigations stop giving way to the gate.
      core.own_page_shown = uri != nullptr && is_own_page_address(uri);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      break;
  }
  // The gate hands back an address it held while the load was provisional; loading it starts a new
  // load that reports its own events here.
  if (std::optional<std::string> now = core.navigation_gate.on_load_event(load))
    webkit_web_view_load_uri(webview, now->c_str());
}

GdkRGBA to_gdk(Rgba color) {
  // Each 0–255 channel becomes 0.0–1.0; for example 255 gives 1.0 and 51 gives 0.2.
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

// Paints the window's own background through a style provider of that window alone.
GObjectPtr<GtkCssProvider> apply_background(GtkWindow* window, Rgba color) {
  // The longest text, with all channels at 255 and alpha "1.0000", is under 60 characters.
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", unsigned{color.red},
                unsigned{color.green}, unsigned{color.blue}, color.alpha / 255.0);
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  GErrorPtr error;
  // CSS that fails to load leaves the window's theme background, and the provider is still
  // returned unattached.
  if (gtk_css_provider_load_from_data(provider.get(), css, -1, error.out())) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The caller keeps it in core->background, next to the window it paints.
  return provider;
}

Result<Window> build_on_main(WebviewWindowBuilder::Settings& settings) {
  App& app = settings.app;
  // Labels are unique per application; a duplicate fails before anything is created.
  if (app.window(settings.label)) return Error{"a window labelled \"" + settings.label + "\" exists already"};
  AppCore& app_core = app.core();

  auto core = std::make_shared<WindowCore>();
  core->label = settings.label;
  core->app = app_core.self.lock();
  core->on_navigation = std::move(settings.on_navigation);
  core->on_new_window = std::move(settings.on_new_window);
  core->on_download = std::move(settings.on_download);
  core->on_permission = std::move(settings.on_permission);
  core->on_load_failed = std::move(settings.on_load_failed);

  // Scripts are added in the order initialization_script() was called, and they all go in before
  // the webview exists, because the manager is handed over at construction.
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& source : settings.scripts) add_top_frame_script(content.get(), source);
  if (settings.page_command_bridge) install_page_bridge(*core, content.get());
  core->webview = GObjectPtr<WebKitWebView>::sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_core.web_context.get(),
                                   "user-content-manager", content.get(), nullptr)));
  // Failing here returns before the window is made or registered, so the core is simply dropped.
  if (!core->webview) return Error{"the webview could not be created"};
  if (settings.webview_background) {
    GdkRGBA color = to_gdk(*settings.webview_background);
    webkit_web_view_set_background_color(core->webview.get(), &color);
  }

  // GTK owns toplevel windows; our reference keeps the object valid for our handles until they go.
  core->window = GObjectPtr<GtkWindow>::take_ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = core->window.get();
  gtk_window_set_title(window, settings.title.c_str());
  // A default size applies only when the window is first mapped; Window::set_inner_size resizes it
  // afterwards.
  gtk_window_set_default_size(window, settings.width, settings.height);
  if (settings.min_size) {
    GdkGeometry hints{};
    hints.min_width = settings.min_size->first;
    hints.min_height = settings.min_size->second;
    // Only the minimum is hinted; the maximum stays open.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, settings.decorations ? TRUE : FALSE);
  if (settings.background) core->background = apply_background(window, *settings.background);
  // A window without a system frame has no border for the window manager to resize it by; it gets
  // resize areas of its own along its edges.
  GtkWidget* window_content = GTK_WIDGET(core->webview.get());
  // The resize-edge wrapper holds the webview, so it is the wrapper and not the webview that goes
  // into the window.
  if (!settings.decorations) window_content = wrap_in_resize_edges(*core, window_content);
  gtk_container_add(GTK_CONTAINER(window), window_content);

  // Everything is connected before the first load below, so that load's policy decisions, failures
  // and load-changed events already reach the core.
  connect_window_signals(*core);
  connect_webview_signals(*core);
  connect_load_failed_signal(*core);
  connect_download_signals(*core);
  core->connections.push_back(
      connect_signal(core->webview.get(), "load-changed", &on_load_changed, core.get()));

  // The initial path becomes an address under the program's own page scheme.
  webkit_web_view_load_uri(core->webview.get(), own_page_address(settings.initial_page).c_str());

  // gtk_widget_show() on the window does not show its children, so the webview is shown by itself,
  // and a window built hidden still has it ready.
  gtk_widget_show(GTK_WIDGET(core->webview.get()));
  if (settings.visible) gtk_widget_show(GTK_WIDGET(window));

  // Registration comes last, only once building has succeeded; on_destroy removes the window
  // again.
  register_window(core);
  return Window(core);
}

}  // namespace

// Settings lives on the heap so that the header can leave the type incomplete.
WebviewWindowBuilder::WebviewWindowBuilder(App app, std::string label, std::string initial_page)
    : settings_(std::make_unique<Settings>(std::move(app), std::move(label), std::move(initial_page))) {}
WebviewWindowBuilder::~WebviewWindowBuilder() = default;
WebviewWindowBuilder::WebviewWindowBuilder(WebviewWindowBuilder&&) noexcept = default;
WebviewWindowBuilder& WebviewWindowBuilder::operator=(WebviewWindowBuilder&&) noexcept = default;

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string title) {
  settings_->title = std::move(title);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(int width, int height) {
  settings_->width = width;
  settings_->height = height;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(int width, int height) {
  settings_->min_size = std::pair{width, height};
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::visible(bool visible) {
  settings_->visible = visible;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::decorations(bool decorations) {
  settings_->decorations = decorations;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::background_color(Rgba color) {
  settings_->background = color;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::webview_background_color(Rgba color) {
  settings_->webview_background = color;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::initialization_script(std::string script) {
  settings_->scripts.push_back(std::move(script));
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::page_command_bridge() {
  settings_->page_command_bridge = true;
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHandler handler) {
  settings_->on_navigation = std::move(handler);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_new_window(NewWindowHandler handler) {
  settings_->on_new_window = std::move(handler);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_download(DownloadHandler handler) {
  settings_->on_download = std::move(handler);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_permission(PermissionHandler handler) {
  settings_->on_permission = std::move(handler);
  return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_load_failed(LoadFailedHandler handler) {
  settings_->on_load_failed = std::move(handler);
  return *this;
}

Result<Window> WebviewWindowBuilder::build() {
  Settings* settings = settings_.get();
  // The main thread reads the builder's settings in place and moves their hooks into the new
  // window.
  return run_on_main([settings] { return build_on_main(*settings); });
}

}  // namespace qm::platform
