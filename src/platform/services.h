// The interface of the platform services that the application builder registers, initialises in
// order and tells about the application's life.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/context.h"
#include "platform/events.h"

namespace qm::platform {

class App;
class Window;

class Service {
 public:
  virtual ~Service() = default;

  // A short name; a failing initialisation is reported as "<name>: <error>".
  virtual std::string_view name() const = 0;

  // Called once, in registration order, while the application is built (on the main thread).
  virtual Status initialize(App& app, const config::Context& context) {
    (void)app;
    (void)context;
    return {};
  }

  // Every application event, before the run-event handler sees it.
  virtual void on_event(App& app, AppEvent& event) {
    (void)app;
    (void)event;
  }

  // A window was created (it exists and holds its webview; shown already when built visible).
  virtual void on_window_created(App& app, const Window& window) {
    (void)app;
    (void)window;
  }

  // Every window event, before the window-event handlers see it.
  virtual void on_window_event(App& app, const Window& window, WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }

  // A later launch of the program handed its argument list (program path first, within the
  // single-instance service's bounds) and working directory to this instance. Runs on the main thread
  // once the application is ready, before the single-instance service's own callback.
  virtual void on_second_launch(App& app, const std::vector<std::string>& args, const std::string& cwd) {
    (void)app;
    (void)args;
    (void)cwd;
  }

  // The event loop is ending (exit or restart): save what must survive. Runs on the main thread
  // with the windows still in place. A service that holds something a new instance would see as
  // "already running" releases it here, since a restart starts the new instance right after.
  virtual void on_exit(App& app) { (void)app; }
};

// A service that holds its place in the order and does nothing yet.
class NamedService : public Service {
 public:
  explicit NamedService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace qm::platform
