#include "shell/run.h"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "base/fatal.h"
#include "config/context.h"
#include "config/embedded_files.h"
#include "platform/application.h"
#include "platform/autostart.h"
#include "platform/deep_link.h"
#include "platform/dialogs.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/single_instance.h"
#include "platform/updater.h"
#include "platform/window_state.h"
#include "shell/close_to_tray.h"
#include "shell/desktop_state.h"
#include "shell/page_command_handler.h"
#include "shell/return_links.h"
#include "shell/setup.h"

namespace qm::shell {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The services in the order the framework initialises them. Those whose own work has not been
// built yet hold their place by name only. The window-state service saves and restores every kind
// of state but the decorations, in ".window-state.json". The link-opening service keeps nothing of
// its own: its handlers open links through a SystemLinkOpener of their own.
void register_services(platform::AppBuilder& builder) {
  builder
      .service(std::make_unique<platform::SingleInstanceService>(
          [](const platform::App& app, const std::vector<std::string>& args, const std::string& cwd) {
            on_second_instance(app, args, cwd);
          }))
      .service(std::make_unique<platform::DeepLinkService>())
      .service(std::make_unique<platform::WindowStateService>(".window-state.json",
                                                              platform::kAllStateKindsButDecorations))
      .service(std::make_unique<platform::NotificationService>())
      .service(std::make_unique<platform::LinkOpenerService>())
      .service(std::make_unique<platform::DialogService>())
      .service(std::make_unique<platform::NamedService>("process"))
      .service(std::make_unique<platform::AutostartService>(std::vector<std::string>{"--hidden"}))
      .service(std::make_unique<platform::UpdaterService>());
}

struct ContextThreadStart {
  std::shared_ptr<config::ContextSlot> slot;
  config::EmbeddedFileTable files;
};

void* context_thread_entry(void* data) {
  std::unique_ptr<ContextThreadStart> start(static_cast<ContextThreadStart*>(data));
  config::context_thread_main(std::move(start->slot), std::move(start->files));
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack (the platform's default is smaller than the
// build needs) and waits for it.
std::unique_ptr<const config::Context> create_context(config::EmbeddedFileTable files) {
  auto slot = std::make_shared<config::ContextSlot>();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  auto start = std::make_unique<ContextThreadStart>(ContextThreadStart{slot, std::move(files)});
  if (rc == 0) rc = pthread_create(&thread, &attributes, context_thread_entry, start.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) qm::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  start.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  if (!slot->context) qm::fatal("the context-creation thread delivered no context");
  return std::make_unique<const config::Context>(std::move(*slot->context));
}

}  // namespace

bool scan_start_hidden(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == std::string_view("--hidden")) return true;
  }
  return false;
}

void run() {
  std::vector<std::string> args = platform::process_command_line();
  if (!args.empty()) args.erase(args.begin());  // the program's own name is not an argument
  const bool start_hidden = scan_start_hidden(args);

  platform::AppBuilder builder;
  register_services(builder);
  builder.manage(std::make_unique<DesktopState>());
  builder.page_command_handler(handle_page_command);
  builder.setup([start_hidden](platform::App& app) { return setup_app(app, start_hidden); });
  builder.on_window_event(on_close_requested);

  std::unique_ptr<const config::Context> context = create_context(config::EmbeddedFileTable::built_in());

  Result<platform::App> app = builder.build(std::move(context));
  if (!app.ok()) qm::fatal("Quillmarsh could not start: " + app.error().message);
  app->run(on_run_event);
}

}  // namespace qm::shell
