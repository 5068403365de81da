#include "shell/command_dispatch.h"

namespace qm::shell {

bool dispatch_command(platform::PageCommandCall call) {
  // No command has an arm yet; every name is reported as not handled.
  (void)call;
  return false;
}

}  // namespace qm::shell
