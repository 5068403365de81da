// The slot through which pages call the program: the page-command bridge hands each permitted call
// to the application's one page-command handler.
#pragma once

#include <functional>
#include <string>

namespace qm::platform {

// One call of a page command, as the bridge hands it over. The bridge adds the arguments, the
// calling webview and the one-shot responder.
struct PageCommandCall {
  std::string command;
};

// Returns true when the handler recognised the command (and answered the call or handed it to a
// task that will), false when the name matched nothing.
using PageCommandHandler = std::function<bool(PageCommandCall)>;

}  // namespace qm::platform
