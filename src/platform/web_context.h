// The webview context every window of the application shares: its persistent data store and the
// program's own page scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "base/result.h"
#include "config/context.h"
#include "platform/gobject_ptr.h"

namespace qm::platform {

// Creates the context with its data under $XDG_DATA_HOME/<identifier> and its cache under
// $XDG_CACHE_HOME/<identifier>, and serves the embedded pages of `context` (which must outlive it)
// under kPageScheme as a secure scheme.
Result<GObjectPtr<WebKitWebContext>> create_web_context(const config::Context& context);

}  // namespace qm::platform
