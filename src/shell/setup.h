// The setup step: what the user sees, put together once the event loop is ready.
#pragma once

#include "base/result.h"
#include "platform/application.h"

namespace qm::shell {

// Runs once on the main thread. A failure ends start-up.
Status setup_app(platform::App& app, bool start_hidden);

}  // namespace qm::shell
