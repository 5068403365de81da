// One running instance per user session, arbitrated on the D-Bus session bus.
//
// The first instance owns a well-known bus name derived from the application identifier and exports
// an object whose method ExecuteCallback(as arguments, s working_directory) on the interface
// "org.SingleInstance.DBus" hands a later launch's command line to it. A later launch finds the name
// taken, calls that method with its own command line and working directory, and ends the process with
// status 0 while the application is still being built: before any window, tray icon or webview exists
// and before any other service has run.
//
// The service's own thread only answers: each call gets its answer at once, and the launch it carries
// is handed to the main thread, where launches are handled one after another in the order they came,
// once the application is ready (its setup has run). So no launch waits for another one, for a
// running instance that is still starting, or for whatever the running instance does with a launch.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace qm::platform {

// Runs on the main thread for each later launch, once the application is ready: its argument list,
// program path first, as far as the bounds below take it, and its working directory.
using SecondLaunchCallback =
    std::function<void(const App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// The D-Bus interface and method a later launch calls.
inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

// What one launch may hand over. Its arguments are taken from the first on, at most
// kMaxLaunchArguments of them (the program path included) and at most kMaxLaunchBytes bytes of them
// in all; the first argument that would pass either bound and every argument after it are dropped.
// A working directory longer than kMaxLaunchDirectoryBytes is dropped (handed over empty). A real
// command line stays far below these bounds; a caller that sends more cannot make the running
// instance, or the launches after its own, wait while it is read.
inline constexpr std::size_t kMaxLaunchArguments = 64;
inline constexpr std::size_t kMaxLaunchBytes = 64 * 1024;
inline constexpr std::size_t kMaxLaunchDirectoryBytes = 4096;

// Launches taken but not yet handled (while the application is still starting, say). A call beyond
// them is answered with the error org.freedesktop.DBus.Error.LimitsExceeded and hands nothing over.
inline constexpr std::size_t kMaxWaitingLaunches = 256;

// The bus name and object path for an application identifier such as "com.quillmarsh.desktop":
// "com.quillmarsh.desktop.SingleInstance" and "/com/quillmarsh/desktop/SingleInstance". Characters
// that a bus name or an object path cannot hold become "_".
std::string single_instance_bus_name(std::string_view identifier);
std::string single_instance_object_path(std::string_view identifier);

// The text a D-Bus string can carry: invalid UTF-8 becomes U+FFFD and a NUL byte ends nothing but is
// replaced too, so a later launch's arguments always reach the running instance.
std::string to_bus_text(std::string_view bytes);

class SingleInstanceService final : public Service {
 public:
  explicit SingleInstanceService(SecondLaunchCallback callback);
  ~SingleInstanceService() override;

  std::string_view name() const override { return "single-instance"; }

  // Claims the name, or forwards this launch and ends the process with status 0. When the running
  // instance refuses the launch because too many wait already, the process ends with a message on
  // standard error and status 1 rather than run beside it. Without a session bus the program runs on
  // as a lone instance.
  Status initialize(App& app, const config::Context& context) override;

  // Later launches wait for the application to be ready, so none arrives before its window; those
  // that came meanwhile are handled when the ready event passes, in the order they came.
  void on_event(App& app, AppEvent& event) override;

  // Gives the name back before a restart's new process looks for it.
  void on_exit(App& app) override;

  struct Shared;

 private:
  SecondLaunchCallback callback_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qm::platform
