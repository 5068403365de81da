/*
 * Implements the URL Standard's basic parser and the Url accessors built on it. Url::parse cleans
 * the input and runs a UrlParser from the scheme-start state to fill the Url's private fields.
 * refresh then derives pathname_ and href_ from those fields. set_pathname runs the same parser in
 * override mode from the path-start state over a copy, and keeps the copy only on success. Each
 * change to the fields in the shown code is followed by refresh, which is where the cached strings
 * are rebuilt.
 */
#include "base/url.h"

#include <utility>

#include "base/url_encoding.h"
#include "base/url_host.h"

namespace qm {

using url_detail::append_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_alphanumeric;
using url_detail::is_ascii_digit;

namespace {

Error url_error(std::string_view what) { return Error{"invalid URL: " + std::string(what)}; }

// Both ':' and '|' count here; is_normalized_windows_drive_letter admits only ':', and the path
// state rewrites '|' to ':' in a file URL's first segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "Starts with a Windows drive letter": a drive letter followed by nothing or by / \ ? #.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Compared ignoring case, so "%2E" is a single-dot segment too.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The input with leading and trailing C0 controls and spaces removed, and every tab and newline dropped.
std::string clean_input(std::string_view input) {
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
  }
  return url_detail::repair_utf8(out);
}

}  // namespace

// The basic URL parser of the URL Standard, run over UTF-8 bytes: every delimiter is ASCII, and
// percent-encoding a code point is percent-encoding each of its bytes, so a byte-wise state machine
// gives the same result as one over code points.
class UrlParser {
 public:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Parses `input` (already cleaned) into `url`, starting in `state`. With `override` set, this is a
  // setter's run over an existing URL: it stops where the component that the setter names ends.
  UrlParser(std::string_view input, Url& url, const Url* base, State state, bool override)
      : input_(input), url_(url), base_(base), state_(state), override_(override) {}

  // Feeds step each byte and then one kEof position, and returns the first error that a step
  // reports.
  Status run();

 private:
  // Bytes come back from at() as 0..255, so -1 cannot be mistaken for a byte.
  static constexpr int kEof = -1;

  int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof; }
  // One byte of lookahead, used to see the second '/' of "//" before consuming it.
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? input_.substr(pointer_ + 1) : std::string_view();
  }
  // Starts at the current byte, because the drive-letter test must include c itself.
  std::string_view rest_from_pointer() const {
    return pointer_ < input_.size() ? input_.substr(pointer_) : std::string_view();
  }
  // Moves the pointer back one step, so that the loop's increment revisits the current byte.
  void back() { pointer_ -= 1; }
  bool special() const { return url_.special(); }

  void shorten_path() {
    std::vector<std::string>& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Handles one byte, or kEof, in the current state. It sets stop once an override run reaches the
  // end of the component being set.
  Status step(int c, bool& stop);

  std::string_view input_;
  Url& url_;
  const Url* base_;
  State state_;
  bool override_;
  std::size_t pointer_ = 0;
  // Bytes gathered for the scheme, authority, host, port or current path segment, cleared each
  // time they are consumed.
  std::string buffer_;
  // A later '@' puts "%40" ahead of the new userinfo text, so "a@b@h" keeps both parts in the
  // username.
  bool at_sign_seen_ = false;
  // A ':' inside [...] belongs to an IPv6 address, not to a port.
  bool inside_brackets_ = false;
  // The first ':' of the userinfo switches from username to password; any later colon is kept in
  // the password.
  bool password_token_seen_ = false;
};

Status UrlParser::run() {
  // The pointer is unsigned; "one step back" from 0 wraps and the increment brings it back to 0.
  for (pointer_ = 0;; ++pointer_) {
    const int c = at(pointer_);
    bool stop = false;
    Status status = step(c, stop);
    if (!status) return status;
    // stop is set only in override runs; the rest of the input is ignored and the run succeeds.
    if (stop) return {};
    // Ends once a step leaves the pointer on the end of input (steps that step back at the end do not).
    if (pointer_ != static_cast<std::size_t>(-1) && pointer_ >= input_.size()) return {};
  }
}

Status UrlParser::step(int c, bool& stop) {
  switch (state_) {
    case State::kSchemeStart:
      // Without a leading letter there is no scheme; back() makes kNoScheme see this same byte
      // again.
      if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
        buffer_ += ascii_lower(static_cast<char>(c));
        state_ = State::kScheme;
      } else if (!override_) {
        state_ = State::kNoScheme;
        back();
      } else {
        return url_error("scheme must start with a letter");
      }
      return {};

    case State::kScheme:
      if (c != kEof &&
          (is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
        buffer_ += ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::kFile;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::kPathOrAuthority;
          ++pointer_;
        } else {
          // Anything else, as in "mailto:a@b", is a single opaque segment held in path_[0].
          url_.opaque_path_ = true;
          url_.path_.assign(1, std::string());
          state_ = State::kOpaquePath;
        }
      } else if (!override_) {
        // Not a scheme after all ("a/b:c" stops at '/'), so the buffer is dropped and the whole
        // input is reread as relative.
        buffer_.clear();
        state_ = State::kNoScheme;
        pointer_ = static_cast<std::size_t>(-1);  // start over from the first byte
      } else {
        return url_error("invalid character in scheme");
      }
      return {};

    case State::kNoScheme:
      // A relative input needs a base. Over a base with an opaque path, only an input starting
      // with "#" resolves, keeping the base's path and query.
      if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
        return url_error("relative URL without a base");
      }
      if (base_->opaque_path_ && c == '#') {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::kRelative;
        back();
      } else {
        state_ = State::kFile;
        back();
      }
      return {};

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        back();
      }
      return {};

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        back();
      }
      return {};

    case State::kRelative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
      } else {
        // An input that does not start with a slash keeps the base's authority; an empty input
        // gives the base without its fragment.
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::kPath;
          back();
        }
      }
      return {};

    case State::kRelativeSlash:
      // "//" starts a new authority; a single "/x" keeps the base's authority and replaces its
      // whole path.
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        state_ = State::kPath;
        back();
      }
      return {};

    case State::kSpecialAuthoritySlashes:
      // Two slashes are expected but not required: "http:h" with no base still parses with host h.
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) {
        ++pointer_;
      } else {
        back();
      }
      return {};

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        back();
      }
      return {};

    case State::kAuthority:
      if (c == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        // The buffer is known to be userinfo only once an '@' follows it, so it is encoded only
        // then.
        for (const char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                         static_cast<unsigned char>(b), EncodeSet::kUserinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return url_error("credentials without a host");
        // Moves back to just before the bytes that followed the last '@' (or to the start of the
        // authority) so that the host state rereads them; the +1 covers the delimiter c.
        pointer_ -= buffer_.size() + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return {};

    case State::kHost:
      // Outside brackets a ':' ends the host and starts the port; inside them, as in "[::1]", it
      // is part of the address.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return url_error("missing host");
        Result<std::string> host = url_detail::parse_host(
            buffer_, special() ? url_detail::HostKind::kSpecial : url_detail::HostKind::kOpaque);
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        back();
        // Only special schemes refuse an empty host at this point.
        if (special() && buffer_.empty()) return url_error("missing host");
        Result<std::string> host = url_detail::parse_host(
            buffer_, special() ? url_detail::HostKind::kSpecial : url_detail::HostKind::kOpaque);
        if (!host) return host.error();
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
        if (override_) stop = true;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return {};

    case State::kPort:
      if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
        // Leading zeros are dropped so that the buffer stays short whatever the input.
        if (buffer_ == "0") buffer_.clear();
        buffer_ += static_cast<char>(c);
        // Leading zeros are dropped first ("080" keeps "80"), so six digits are always above
        // 65535.
        if (buffer_.size() > 5) return url_error("port out of range");
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
        if (!buffer_.empty()) {
          unsigned long value = 0;
          for (const char digit : buffer_) value = value * 10 + static_cast<unsigned long>(digit - '0');
          if (value > 65535) return url_error("port out of range");
          const auto port = static_cast<std::uint16_t>(value);
          if (Url::default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = port;
          }
          buffer_.clear();
        }
        if (override_) {
          stop = true;
          return {};
        }
        state_ = State::kPathStart;
        back();
      } else {
        return url_error("invalid character in port");
      }
      return {};

    case State::kFile:
      url_.scheme_ = "file";
      // A file URL always gets a host, empty unless one is given or copied from the base.
      url_.host_ = std::string();
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query_.reset();
          if (!starts_with_windows_drive_letter(rest_from_pointer())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::kPath;
          back();
        }
      } else {
        state_ = State::kPath;
        back();
      }
      return {};

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::kPath;
        back();
      }
      return {};

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        back();
        if (!override_ && is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first path segment.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host_ = std::string();
          if (override_) {
            stop = true;
            return {};
          }
          state_ = State::kPathStart;
        } else {
          Result<std::string> host = url_detail::parse_host(buffer_, url_detail::HostKind::kSpecial);
          if (!host) return host.error();
          url_.host_ = (*host == "localhost") ? std::string() : std::move(*host);
          if (override_) {
            stop = true;
            return {};
          }
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return {};

    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        // A special URL's path always starts with a slash; any other first byte begins the first
        // segment.
        if (c != '/' && c != '\\') back();
      } else if (!override_ && c == '?') {
        url_.query_ = std::string();
        state_ = State::kQuery;
      } else if (!override_ && c == '#') {
        url_.fragment_ = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') back();
      } else if (override_ && !url_.host_) {
        url_.path_.emplace_back();
      }
      return {};

    case State::kPath: {
      const bool slash = c == '/' || (special() && c == '\\');
      if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
        // ".." drops the previous segment. When no slash follows, an empty segment keeps the
        // trailing slash, so "/a/b/.." gives "/a/".
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot_segment(buffer_) && !slash) {
          url_.path_.emplace_back();
        } else if (!is_single_dot_segment(buffer_)) {
          // Only the first segment of a file URL is rewritten, so "C|" becomes "C:".
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        }
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
      }
      return {};
    }

    case State::kOpaquePath: {
      // path_[0] exists because kScheme put one empty segment there before entering this state.
      std::string& path = url_.path_[0];
      if (c == '?' || c == '#' || c == kEof) {
        // Spaces right before the query or fragment would be lost when either is later removed
        // (breaking re-parsing), so an opaque path never ends in one.
        while (!path.empty() && path.back() == ' ') path.pop_back();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        }
      } else {
        append_encoded(path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
      }
      return {};
    }

    case State::kQuery:
      if ((!override_ && c == '#') || c == kEof) {
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        }
      } else {
        // query_ was set to an empty string on entering this state, so it can be dereferenced
        // here.
        append_encoded(*url_.query_, static_cast<unsigned char>(c),
                       special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
      }
      return {};

    case State::kFragment:
      // From here on every byte, a further '#' included, belongs to the fragment.
      if (c != kEof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::kFragment);
      return {};
  }
  return {};
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  const std::string cleaned = clean_input(input);
  Url url;
  UrlParser parser(cleaned, url, base, UrlParser::State::kSchemeStart, false);
  if (Status status = parser.run(); !status) return status.error();
  url.refresh();
  return url;
}

std::optional<std::string_view> Url::host() const {
  if (!host_) return std::nullopt;
  return std::string_view(*host_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

// An empty query gives "", the same as no query, even though href still shows a bare "?".
std::string Url::search() const { return (query_ && !query_->empty()) ? "?" + *query_ : std::string(); }

std::string Url::hash() const {
  return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : std::string();
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    Result<Url> inner = parse(pathname_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_;
    out += "://";
    if (host_) out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
    return out;
  }
  return "null";
}

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  // An opaque path yields no segments at all, not one.
  if (opaque_path_) return segments;
  for (const std::string& segment : path_) segments.emplace_back(segment);
  return segments;
}

bool Url::set_pathname(std::string_view pathname) {
  if (opaque_path_) return false;
  const std::string cleaned = [&] {
    std::string out;
    for (const char c : pathname) {
      if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return url_detail::repair_utf8(out);
  }();
  // Works on a copy, so a failed run or an opaque path leaves this URL unchanged and returns
  // false.
  Url updated = *this;
  // The path state only appends, so the old segments must be cleared first.
  updated.path_.clear();
  // With no base and override on, '?' and '#' are encoded into the path rather than starting a
  // query or fragment.
  UrlParser parser(cleaned, updated, nullptr, UrlParser::State::kPathStart, true);
  if (Status status = parser.run(); !status) return false;
  updated.refresh();
  *this = std::move(updated);
  return true;
}

void Url::set_query(std::optional<std::string_view> already_encoded_query) {
  if (already_encoded_query) {
    // Bytes that would end or break the query ("#", spaces, controls) are still escaped, so that a
    // careless caller cannot change the fragment or make the URL read back differently; escapes
    // already present ("%XX") pass unchanged.
    query_ = url_detail::percent_encode(*already_encoded_query,
                                        special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  } else {
    query_.reset();
  }
  // href_ embeds the query, so it must be rebuilt here.
  refresh();
}

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Rebuilds pathname_ and href_ from the parsed fields.
void Url::refresh() {
  pathname_.clear();
  if (opaque_path_) {
    // An opaque path is printed as it stands, without a leading slash.
    pathname_ = path_.empty() ? std::string() : path_[0];
  } else {
    for (const std::string& segment : path_) {
      pathname_ += '/';
      pathname_ += segment;
    }
  }
  href_ = scheme_ + ":";
  if (host_) {
    href_ += "//";
    // Userinfo is printed only when it is non-empty; a password alone prints as ":p@".
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += '@';
    }
    href_ += *host_;
    if (port_) {
      href_ += ':';
      href_ += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this, the path's leading empty segment would read as an authority on re-parsing.
    href_ += "/.";
  }
  href_ += pathname_;
  if (query_) href_ += "?" + *query_;
  if (fragment_) href_ += "#" + *fragment_;
}

}  // namespace qm
