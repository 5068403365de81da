#include "shell/page_command_handler.h"

#include <utility>

#include "shell/app_desktop.h"
#include "shell/dispatcher.h"

namespace qm::shell {

bool handle_page_command(platform::PageCommandCall&& call) {
  CommandCall command{call.command,
                      std::move(call.arguments),
                      std::move(call.responder),
                      call.window ? calling_window(*call.window) : nullptr,
                      call.window ? std::optional<platform::App>(call.window->app()) : std::nullopt,
                      call.webview ? app_desktop(call.webview->app()) : nullptr};
  if (dispatch_command(std::move(command))) return true;
  // Not recognised: the dispatcher left the call untouched, so its responder goes back to the bridge,
  // unanswered, for the bridge's "not found".
  call.responder = std::move(command.responder);  // NOLINT(bugprone-use-after-move): left untouched
  return false;
}

}  // namespace qm::shell
