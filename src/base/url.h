// URLs as web browsers parse and write them (the WHATWG URL Standard): parsing against an optional
// base, the serialized form, each component, the origin and the path setter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qm {

class Url {
 public:
  // Parses `input` (any bytes; invalid UTF-8 is read as U+FFFD) as an absolute URL, or as a URL relative
  // to `base` when one is given. The error message starts with "invalid URL".
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialized URL.
  const std::string& href() const { return href_; }
  // Lower case, without the ":".
  std::string_view scheme() const { return scheme_; }
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // The serialized host ("[::1]" for IPv6, "" for an empty host); nullopt when the URL has no host.
  std::optional<std::string_view> host() const;
  // Absent when the URL names no port or names its scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path: "/a/b" for a list path, the text itself for an opaque path.
  std::string_view pathname() const { return pathname_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Without the "?"; nullopt when the URL has no query (an empty one is "").
  std::optional<std::string_view> query() const;
  // Without the "#"; nullopt when the URL has no fragment (an empty one is "").
  std::optional<std::string_view> fragment() const;
  // The browser getters: "" when absent or empty, else "?query" / "#fragment".
  std::string search() const;
  std::string hash() const;
  // The serialized origin: "scheme://host[:port]" for http(s), ws(s) and ftp, "null" otherwise
  // ("blob:" URLs take the origin of the URL they wrap when that is http(s)).
  std::string origin() const;
  // The segments of a list path; empty for an opaque path.
  std::vector<std::string_view> path_segments() const;
  // The "pathname" setter: parses `pathname` as a path and replaces the current one. False, with the URL
  // unchanged, when the URL has an opaque path.
  bool set_pathname(std::string_view pathname);
  // Replaces the query with text that the caller has already encoded (for instance a form-urlencoded
  // serialization); bytes that cannot stand in a query, such as "#" or a space, are percent-encoded.
  // nullopt removes the query.
  void set_query(std::optional<std::string_view> already_encoded_query);

  // http and ws 80, https and wss 443, ftp 21; nullopt for every other scheme.
  static std::optional<std::uint16_t> default_port(std::string_view scheme);
  // http, https, ws, wss, ftp and file.
  static bool is_special_scheme(std::string_view scheme);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;

  bool special() const { return is_special_scheme(scheme_); }
  // Rebuilds href_ and pathname_ from the components; called after every change.
  void refresh();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // list path; for an opaque path, its one element is the text
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  std::string pathname_;
  std::string href_;
};

}  // namespace qm
