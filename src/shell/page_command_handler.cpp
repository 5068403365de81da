#include "shell/page_command_handler.h"

#include <memory>
#include <utility>

#include "shell/dispatcher.h"

namespace qm::shell {

bool handle_page_command(platform::PageCommandCall&& call) {
  // The dispatcher's responder may be kept by a task after this returns, so it shares the bridge's.
  auto responder = std::make_shared<platform::PageCommandResponder>(std::move(call.responder));
  Responder answer_channel([responder](CommandAnswer answer) {
    const auto kind = answer.kind == CommandAnswer::Kind::kError ? platform::PageCommandAnswer::Kind::kError
                                                                 : platform::PageCommandAnswer::Kind::kValue;
    responder->answer(platform::PageCommandAnswer{kind, std::move(answer.text)});
  });
  CommandCall command{call.command, std::move(call.arguments), std::move(answer_channel),
                      call.window ? calling_window(*call.window) : nullptr};
  if (dispatch_command(std::move(command))) return true;
  // Not recognised: the dispatcher left the call untouched, so nothing else holds the responder's
  // use. It goes back to the bridge, which answers that the command was not found.
  call.responder = std::move(*responder);
  return false;
}

}  // namespace qm::shell
