// Opening links with the desktop's default handler for their scheme.
#pragma once

#include <string_view>

#include "base/result.h"

namespace qm::platform {

// Hands a URL to whatever the desktop has set up to open it. Shell code takes this by reference so that
// its tests can record the links instead of launching programs.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Opens `url` (a serialized URL) with the default handler of its scheme. The error describes the
  // failure in words that can be shown as they stand.
  [[nodiscard]] virtual qm::Status open_url(std::string_view url) = 0;
};

// The desktop's own handler, looked up through GIO's MIME associations (x-scheme-handler/<scheme>); no
// particular program is named.
class SystemLinkOpener final : public LinkOpener {
 public:
  [[nodiscard]] qm::Status open_url(std::string_view url) override;
};

}  // namespace qm::platform
