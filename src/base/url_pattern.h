// A URL pattern (the URLPattern Standard's constructor strings) of the form the permission tables use:
// an absolute origin followed by a path, optionally ending in "*", such as "https://app.example.com/*".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace qm {

class UrlPattern {
 public:
  // Compiles `pattern_text`. Supported: "scheme://host[:port]/path[*]" for the schemes http, https, ws,
  // wss and ftp, where host and path are literal text and a "*" may only end the path. Anything else
  // (other pattern syntax, credentials, a query or fragment, a missing path) is refused with an error.
  //
  // As in the standard, components that the text leaves out before the path are empty (so a missing port
  // means the scheme's default port only), and the username, password, query and fragment match
  // anything. The host is canonicalized the way the URL parser does it.
  static Result<UrlPattern> compile(std::string_view pattern_text);

  bool matches(const Url& url) const;
  // False when `url_text` does not parse as an absolute URL.
  bool matches(std::string_view url_text) const;

  const std::string& pattern_text() const { return text_; }

 private:
  UrlPattern() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;  // absent: the default port (the empty port component)
  std::string path_;                   // canonical literal path, or its prefix when path_wildcard_
  bool path_wildcard_ = false;
};

}  // namespace qm
