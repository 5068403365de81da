#include "platform/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/app_core.h"
#include "platform/main_thread.h"
#include "platform/process.h"
#include "platform/web_context.h"
#include "platform/x11_errors.h"

namespace qm::platform {

struct AppBuilder::Parts {
  std::vector<std::unique_ptr<Service>> services;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  PageCommandHandler page_command_handler;
  SetupStep setup;
  std::vector<WindowEventHandler> window_event_handlers;
};

namespace {

// Where the running program's executable lies, read while it still names the file we were started
// from (an update may replace that file later).
std::string find_executable_path() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

// Replaces this process with a fresh start of the same program. Everything a new instance would
// see as "already running" was released by the services' exit hooks; descriptors the toolkits
// opened close on exec.
[[noreturn]] void restart_process(const std::string& executable) {
  std::vector<std::string> args = process_command_line();
  if (args.empty()) args.push_back(executable);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  qm::fatal(std::string("failed to restart the application: ") + std::strerror(errno));
}

// Runs the setup step; an exception from it is a failed setup like an error it returns.
Status run_setup(AppCore& core, App& app) noexcept {
  try {
    return core.setup(app);
  } catch (const std::exception& error) {
    return Error{error.what()};
  } catch (...) {
    return Error{"the setup step failed"};
  }
}

gboolean on_loop_ready(gpointer data) {
  auto* core = static_cast<std::shared_ptr<AppCore>*>(data);
  App app = app_of(*core);
  if (core->get()->setup) {
    Status status = run_setup(**core, app);
    if (!status.ok()) qm::fatal("Failed to setup app: " + status.error().message);
  }
  // No exception may cross back into GLib's C frames.
  try {
    AppEvent ready(AppEventKind::kReady, std::nullopt);
    dispatch_app_event(**core, ready);
  } catch (...) {
    // Dropped: the loop runs on, and nobody waits for the ready event's outcome.
  }
  return G_SOURCE_REMOVE;
}

void delete_core_handle(gpointer data) { delete static_cast<std::shared_ptr<AppCore>*>(data); }

gboolean on_exit_signal(gpointer data) {
  auto* core = static_cast<std::shared_ptr<AppCore>*>(data);
  // No exception may cross back into GLib's C frames.
  try {
    request_exit(**core, 0);
  } catch (...) {
    // Dropped: the loop runs on, and a later signal asks again.
  }
  return G_SOURCE_CONTINUE;
}

// The end of the session (SIGTERM at logout or from a service manager, SIGHUP when the terminal
// goes, SIGINT on Ctrl+C) is an exit with code 0 down the same path as App::exit, so every service's
// exit hook runs and the window state is saved. GLib only notes the signal in its handler and runs
// the callback on the main loop, where the whole exit path may run. The sources stay for the life
// of the process.
void handle_exit_signals(const std::shared_ptr<AppCore>& core) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, on_exit_signal, new std::shared_ptr<AppCore>(core),
                           delete_core_handle);
  }
}

// The built-in icon, straight-alpha RGBA pixels, becomes the icon of every window the program shows
// (the main window and the message dialogs alike), so that none of them carries the toolkit's stock
// picture in the task list or the window switcher.
void set_default_window_icon(const config::Context& context) {
  const auto& icon = context.default_window_icon;
  if (!icon || icon->width == 0 || icon->height == 0) return;
  if (icon->rgba.size() < std::size_t{icon->width} * icon->height * 4) return;
  GBytesPtr bytes = GBytesPtr::adopt(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width) * 4));
  if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace

App app_of(const std::shared_ptr<AppCore>& core) { return App(core); }

void dispatch_app_event(AppCore& core, AppEvent& event) {
  App app(core.self.lock());
  for (auto& service : core.services) service->on_event(app, event);
  if (core.run_event_handler) core.run_event_handler(app, event);
}

void dispatch_window_event(WindowCore& window, WindowEvent& event) {
  Window handle(window.shared_from_this());
  App app = app_of(window.app);
  for (auto& service : window.app->services) service->on_window_event(app, handle, event);
  // The handlers are fixed once the application is built, so they are called in place: moves and
  // resizes come in bursts while the user drags.
  for (auto& handler : window.app->window_event_handlers) handler(handle, event);
}

void request_exit(AppCore& core, std::optional<int> code) {
  if (core.loop_ending) return;
  AppEvent request(AppEventKind::kExitRequested, code);
  dispatch_app_event(core, request);
  if (request.exit_prevented()) return;
  core.loop_ending = true;
  core.exit_code = code.value_or(0);
  AppEvent exit(AppEventKind::kExit, core.exit_code);
  dispatch_app_event(core, exit);
  App app(core.self.lock());
  for (auto& service : core.services) service->on_exit(app);
  // The process ends without running destructors (App::run), so a download cut short by the exit
  // leaves no claim and no private folder only if they go here.
  core.downloads->remove_in_progress();
  gtk_main_quit();
}

void register_window(const std::shared_ptr<WindowCore>& window) {
  {
    std::lock_guard lock(window->app->windows_mutex);
    window->app->windows.push_back(window);
  }
  App app = app_of(window->app);
  Window handle(window);
  for (auto& service : window->app->services) service->on_window_created(app, handle);
}

void forget_window(WindowCore& window) {
  AppCore& core = *window.app;
  bool last = false;
  {
    std::lock_guard lock(core.windows_mutex);
    std::erase_if(core.windows, [&](const auto& w) { return w.get() == &window; });
    last = core.windows.empty();
  }
  if (last) request_exit(core, std::nullopt);
}

// App ------------------------------------------------------------------------------------------

void* App::managed(std::type_index type) const {
  auto it = core_->managed.find(type);
  return it == core_->managed.end() ? nullptr : it->second.get();
}

const config::Context& App::context() const { return *core_->context; }

void* App::find_service(void* (*as_wanted)(Service&)) const {
  for (const auto& service : core_->services) {
    if (void* wanted = as_wanted(*service)) return wanted;
  }
  return nullptr;
}

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  for (const auto& window : core_->windows) {
    if (window->label == label) return Window(window);
  }
  return std::nullopt;
}

void App::exit(int code) const {
  // Always queued: the request reaches the loop after the current handler has returned.
  std::shared_ptr<AppCore> core = core_;
  post_to_main([core, code] { request_exit(*core, code); });
}

void App::restart() const { exit(kRestartExitCode); }

const std::string& App::executable_path() const { return core_->executable_path; }

const PageCommandHandler& App::page_command_handler() const { return core_->page_command_handler; }

void App::run(RunEventHandler on_event) {
  core_->run_event_handler = std::move(on_event);
  handle_exit_signals(core_);
  g_idle_add_full(G_PRIORITY_DEFAULT, on_loop_ready, new std::shared_ptr<AppCore>(core_), delete_core_handle);
  gtk_main();
  if (core_->exit_code == kRestartExitCode) restart_process(core_->executable_path);
  // Ends at once with the loop's code: the toolkits' objects are still alive, and running static
  // destructors under them would only risk a crash on the way out.
  std::fflush(nullptr);
  std::_Exit(core_->exit_code);
}

// AppBuilder -----------------------------------------------------------------------------------

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::service(std::unique_ptr<Service> service) {
  parts_->services.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  if (!parts_->managed.emplace(type, std::move(value)).second) {
    qm::fatal(std::string("state is already managed for type ") + type.name());
  }
  return *this;
}

AppBuilder& AppBuilder::page_command_handler(PageCommandHandler handler) {
  parts_->page_command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  parts_->setup = std::move(step);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  parts_->window_event_handlers.push_back(std::move(handler));
  return *this;
}

Result<App> AppBuilder::build(std::unique_ptr<const config::Context> context) {
  // The application identifier names the program, before the toolkit starts: it becomes both parts of
  // every window's WM_CLASS, so that docks and launchers tie the windows to the desktop entry of the
  // same name (and the launcher badge that names it) instead of to no entry at all.
  g_set_prgname(context->config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    qm::fatal(std::string("Failed to initialize gtk backend!: cannot open display: ") +
              (display != nullptr ? display : ""));
  }
  gdk_set_program_class(context->config.identifier.c_str());
  set_default_window_icon(*context);
  mark_main_thread();
  tolerate_vanished_window_errors();
  destroy_widgets_of_vanished_windows();

  auto core = std::make_shared<AppCore>();
  core->self = core;
  core->context = std::move(context);
  core->managed = std::move(parts_->managed);
  core->page_command_handler = std::move(parts_->page_command_handler);
  core->setup = std::move(parts_->setup);
  core->window_event_handlers = std::move(parts_->window_event_handlers);
  core->executable_path = find_executable_path();
  core->context->embedded_files.setup_embedded_files();

  Result<GObjectPtr<WebKitWebContext>> web_context = create_web_context(*core->context);
  if (!web_context.ok()) return web_context.error();
  core->web_context = std::move(web_context).value();

  // Services see the application only once every part of it exists, and they are initialised in
  // the order they were registered: a later one may rely on an earlier one.
  core->services = std::move(parts_->services);
  App app(core);
  for (auto& service : core->services) {
    Status status = service->initialize(app, *core->context);
    if (!status.ok()) return Error{std::string(service->name()) + ": " + status.error().message};
  }
  return app;
}

}  // namespace qm::platform
