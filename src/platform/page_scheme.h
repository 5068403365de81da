// The address under which the program serves its own embedded pages to its webviews.
#pragma once

#include <string>
#include <string_view>

namespace qm::platform {

// The custom URL scheme of the program's own pages: the welcome page is qmapp://localhost/index.html.
inline constexpr std::string_view kPageScheme = "qmapp";

// The host name of the program's own pages, under kPageScheme (and the host that local pages would
// have over http and https).
inline constexpr std::string_view kLocalPageHost = "localhost";

// The address of one of the program's own pages, by its path (and query) under the scheme's host:
// "index.html" is qmapp://localhost/index.html.
inline std::string own_page_address(std::string_view page) {
  return std::string(kPageScheme) + "://" + std::string(kLocalPageHost) + "/" + std::string(page);
}

// Whether `uri` is the address of one of the program's own pages.
inline bool is_own_page_address(std::string_view uri) {
  return uri.starts_with(kPageScheme) && uri.substr(kPageScheme.size()).starts_with(':');
}

}  // namespace qm::platform
