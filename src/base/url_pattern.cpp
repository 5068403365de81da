/*
 * Compiles a narrow form of URL pattern into a lower-case scheme, a host canonicalized as the URL
 * parser does it, an optional non-default port, a literal path and a trailing-wildcard flag.
 * compile refuses any text outside that form with an error that quotes the whole pattern. matches
 * then compares a parsed URL's scheme, host and port for plain equality. It also compares the path
 * exactly, or by prefix when the wildcard is set, so that no pattern syntax has to be evaluated.
 */
#include "base/url_pattern.h"

#include "base/url_encoding.h"
#include "base/url_host.h"

namespace qm {
namespace {

Error refuse(std::string_view text, std::string_view why) {
  return Error{"unsupported URL pattern \"" + std::string(text) + "\": " + std::string(why)};
}

// Characters with a meaning in the pattern syntax (or in the constructor string's structure) that the
// supported form never carries as literal text.
bool is_pattern_syntax(char c) {
  switch (c) {
    case '*':
    case ':':
    case '(':
    case ')':
    case '{':
    case '}':
    case '+':
    case '?':
    case '#':
    case '\\':
    case '[':
    case ']':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

// Literal path bytes that the URL parser leaves unchanged, so that the pattern's path compares with a
// parsed URL's path byte for byte.
bool is_plain_path_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (url_detail::is_ascii_alphanumeric(b)) return true;
  switch (c) {
    case '/':
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  UrlPattern pattern;
  pattern.text_ = std::string(text);

  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return refuse(text, "expected \"scheme://host/path\"");
  pattern.scheme_ = url_detail::ascii_lowercase(text.substr(0, scheme_end));
  // "file" is a special scheme but has no host form this pattern supports, so it is refused along
  // with every non-special scheme.
  if (!Url::is_special_scheme(pattern.scheme_) || pattern.scheme_ == "file") {
    return refuse(text, "the scheme must be literally http, https, ws, wss or ftp");
  }

  const std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t path_start = rest.find('/');
  if (path_start == std::string_view::npos) return refuse(text, "a path is required");
  std::string_view authority = rest.substr(0, path_start);
  const std::string_view path = rest.substr(path_start);

  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    // At most five digits keeps the value at or below 99999, so the unsigned sum cannot overflow
    // before the range check.
    if (digits.empty() || digits.size() > 5) return refuse(text, "the port must be 1 to 5 digits");
    unsigned value = 0;
    for (const char c : digits) {
      if (!url_detail::is_ascii_digit(static_cast<unsigned char>(c))) {
        return refuse(text, "the port must be literal digits");
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return refuse(text, "port out of range");
    if (Url::default_port(pattern.scheme_) != value) pattern.port_ = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return refuse(text, "the host is empty");
  // Credentials ('@') and any pattern syntax are rejected here, before parse_host sees the text.
  for (const char c : authority) {
    if (is_pattern_syntax(c))
      return refuse(text, "the host must be literal (no pattern syntax or credentials)");
  }
  Result<std::string> host = url_detail::parse_host(authority, url_detail::HostKind::kSpecial);
  if (!host) return refuse(text, host.error().message);
  pattern.host_ = std::move(*host);

  std::string_view literal_path = path;
  // Only a final '*' is a wildcard; a '*' anywhere else stays in the path and fails the plain-byte
  // check.
  if (literal_path.ends_with('*')) {
    pattern.path_wildcard_ = true;
    literal_path.remove_suffix(1);
  }
  for (const char c : literal_path) {
    if (!is_plain_path_byte(c)) {
      return refuse(text, "the path must be literal text, optionally ending in \"*\"");
    }
  }
  // Dot segments would be folded away in a parsed URL's path and so never match as written.
  const std::string padded = std::string(literal_path) + (pattern.path_wildcard_ ? "" : "/");
  // Without a wildcard, the added '/' also catches a final dot segment: "/a/.." becomes "/a/../"
  // and is refused.
  if (padded.find("/./") != std::string::npos || padded.find("/../") != std::string::npos) {
    return refuse(text, "the path must not contain \".\" or \"..\" segments");
  }
  // The stored path has the '*' removed, so with a wildcard it is the prefix to test.
  pattern.path_ = std::string(literal_path);
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // The username, password, query and fragment are never compared, so they match anything.
  if (url.scheme() != scheme_) return false;
  // Wrapping host_ in an optional makes a URL without a host unequal to every pattern.
  if (url.host() != std::optional<std::string_view>(host_)) return false;
  if (url.port() != port_) return false;
  if (url.has_opaque_path()) return false;
  // With path_ "/app/" and a wildcard, "/app/x" and "/app/" match but "/app" does not; without
  // one, only "/app/" matches.
  return path_wildcard_ ? url.pathname().starts_with(path_) : url.pathname() == path_;
}

bool UrlPattern::matches(std::string_view url_text) const {
  // A text that fails to parse is simply no match.
  const Result<Url> url = Url::parse(url_text);
  return url.ok() && matches(*url);
}

}  // namespace qm
