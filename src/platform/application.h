// The application: built once from services, managed state and handlers, then run on the main
// thread until the process ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "config/context.h"
#include "platform/events.h"
#include "platform/page_command.h"
#include "platform/services.h"
#include "platform/window.h"

namespace qm::platform {

struct AppCore;

using SetupStep = std::function<Status(App& app)>;
using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;
using RunEventHandler = std::function<void(App& app, AppEvent& event)>;

// A handle of the running application. Copies share one application; any thread may hold one.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // The managed value of type T. Asking for a type that was never managed is a fatal failure.
  template <class T>
  T& state() const {
    void* value = managed(std::type_index(typeid(T)));
    if (value == nullptr) qm::fatal(std::string("state not managed for type ") + typeid(T).name());
    return *static_cast<T*>(value);
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(managed(std::type_index(typeid(T))));
  }

  const config::Context& context() const;

  // The registered service of type T (the first registered that is a T), or nullptr when there is
  // none. This is how shell code reaches a desktop service: `app.service<AutostartService>()`. The
  // services are fixed once the application is built, so any thread may ask; whether the service's
  // own operations may be called from another thread is for the service to say.
  template <class T>
  T* service() const {
    return static_cast<T*>(find_service([](Service& s) -> void* { return dynamic_cast<T*>(&s); }));
  }

  // The window with this label, if it exists.
  std::optional<Window> window(std::string_view label) const;

  // Asks the event loop to end with `code`. The request passes the services and the run-event
  // handler as an exit request, which may prevent it.
  void exit(int code) const;

  // Asks to end this process and start the program again with the same arguments (an exit
  // request with kRestartExitCode).
  void restart() const;

  // The program's executable as found at start; empty when it could not be determined.
  const std::string& executable_path() const;

  // The page-command handler that was set on the builder (empty when none was).
  const PageCommandHandler& page_command_handler() const;

  // Runs the GUI event loop on this (the main) thread and ends the process with the loop's code.
  // From then on SIGTERM, SIGINT and SIGHUP ask to exit with code 0, as exit(0) does.
  [[noreturn]] void run(RunEventHandler on_event);

  AppCore& core() const { return *core_; }

 private:
  void* managed(std::type_index type) const;
  // The first service for which `as_wanted` answers non-null, with that answer.
  void* find_service(void* (*as_wanted)(Service&)) const;
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  // Services are initialised in the order they were registered.
  AppBuilder& service(std::unique_ptr<Service> service);

  // Stores one value per type for the life of the application. Managing a type twice is a fatal failure.
  template <class T>
  AppBuilder& manage(std::unique_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }

  AppBuilder& page_command_handler(PageCommandHandler handler);
  // Run once on the main thread when the event loop is ready. An error stops the process with
  // "Failed to setup app: <text>".
  AppBuilder& setup(SetupStep step);
  AppBuilder& on_window_event(WindowEventHandler handler);

  // Initialises the window system (no display: fatal "Failed to initialize gtk backend!: ..."),
  // the webview context with the program's page scheme, and then every service in order.
  Result<App> build(std::unique_ptr<const config::Context> context);

  struct Parts;

 private:
  AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::unique_ptr<Parts> parts_;
};

}  // namespace qm::platform
