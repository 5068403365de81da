// What the window's GTK and WebKit signal handlers share: calls into the program's handlers that no
// exception leaves, and the address of a WebKit request.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include "base/url.h"

namespace qm::platform {

// Calls into the program's handlers from a GTK or WebKit signal. No exception may cross back into
// the toolkits' C frames, so a handler that throws answers `fallback`: the cautious answer for its hook.
template <class R, class Call>
R guarded(R fallback, Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return fallback;
  }
}

// The same for a call without an answer, whose failure is dropped.
template <class Call>
void guarded(Call call) noexcept {
  try {
    call();
  } catch (...) {
    // Dropped: nobody is left to tell.
  }
}

// The request's address; nothing when it has none or it does not parse.
inline std::optional<Url> request_url(WebKitURIRequest* request) {
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr) return std::nullopt;
  Result<Url> url = Url::parse(uri);
  if (!url.ok()) return std::nullopt;
  return std::move(url).value();
}

}  // namespace qm::platform
