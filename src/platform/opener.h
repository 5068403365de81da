// Opening links with the desktop's default handler for their scheme.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/services.h"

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

// The link-opening service as the application registers it, with its defaults. It holds no state:
// opening a link needs nothing but a SystemLinkOpener.
class LinkOpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace qm::platform
