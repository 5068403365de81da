// Any bytes, as a return link (also behind the scheme's prefix) or as a new-links payload: routing never
// crashes, and a link either leads nowhere or to a URL of the web app's origin whose path holds only the
// allowed characters, never "..", and never the API.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "shell/link_router.h"

namespace {

bool allowed_path(std::string_view path) {
  for (char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                    c == '-' || c == '_' || c == '.' || c == '~';
    if (!ok) return false;
  }
  return !path.empty() && path[0] == '/' && path.find("..") == std::string_view::npos &&
         path.find("//") == std::string_view::npos && path != "/api" && !path.starts_with("/api/");
}

void check(const qm::Url& link, const qm::Url& base) {
  const qm::shell::ReturnLinkRoute route = qm::shell::route_return_link(link, base);
  using Kind = qm::shell::ReturnLinkRoute::Kind;
  if (route.kind != Kind::kOpen) {
    if (route.target) std::abort();
    return;
  }
  if (link.scheme() != "quillmarsh" || !route.target) std::abort();
  const qm::Url& target = *route.target;
  if (target.origin() != base.origin() || target.scheme() != base.scheme() || target.host() != base.host() ||
      target.port() != base.port()) {
    std::abort();
  }
  if (!allowed_path(target.pathname())) std::abort();
  if (target.fragment() || !target.username().empty() || !target.password().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qm::Url base = qm::Url::parse("https://app.quillmarsh.com").value();
  static const qm::Url base_with_port = qm::Url::parse("http://127.0.0.1:47801").value();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& text : {std::string(input), "quillmarsh://" + std::string(input)}) {
    const qm::Result<qm::Url> link = qm::Url::parse(text);
    if (!link) continue;
    check(*link, base);
    check(*link, base_with_port);
  }
  (void)qm::shell::has_return_link_prefix(input);
  if (auto links = qm::shell::read_new_links_payload(input)) {
    for (const qm::Url& link : *links) check(link, base);
  }
  return 0;
}
