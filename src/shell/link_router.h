// Where a return link leads, decided from the link alone: the pure half of return-link handling,
// kept free of the window and the services so that it can be tested and fuzzed as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace qm::shell {

// The program's own link scheme.
inline constexpr std::string_view kReturnLinkScheme = "quillmarsh";

struct ReturnLinkRoute {
  enum class Kind {
    kOtherScheme,  // not a link of ours: nothing at all happens
    kSignIn,       // host "auth", path "/callback": the end of a browser sign-in
    kOpen,         // a page of the web app: `target`
    kRefused,      // a link of ours that leads nowhere we allow
  };
  Kind kind = Kind::kOtherScheme;
  std::optional<Url> target;
};

// The web-app path (and query) a link of ours names: "/" + host + path with runs of slashes collapsed;
// only ASCII letters, digits and "/-_.~"; no ".." anywhere; not "/api" nor under it. The link's query,
// even an empty one, follows after "?"; the fragment is dropped. Nothing when the link is refused.
std::optional<std::string> web_app_path(const Url& link);

// Routes a link: `base` is the web app's base URL, against which an opened path is resolved. The
// target of kOpen keeps the base's scheme, host and port.
ReturnLinkRoute route_return_link(const Url& link, const Url& base);

// A later launch's argument is taken for a link when its first 13 bytes are exactly "quillmarsh://".
bool has_return_link_prefix(std::string_view argument);

// The payload of a new-links event: a JSON array (whitespace around it allowed) whose every element is
// a string that parses as an absolute URL. Anything else gives nothing, so none of its links is used.
std::optional<std::vector<Url>> read_new_links_payload(std::string_view payload);

}  // namespace qm::shell
