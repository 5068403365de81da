#include "shell/run.h"

#include <cstdlib>

namespace qm::shell {

void run() {
  std::exit(0);
}

}  // namespace qm::shell
