// The page global: the frozen `window.__QUILLMARSH_DESKTOP__` object given to every page of the main window.
#pragma once

#include <string>
#include <string_view>

namespace qm::shell {

// `value` as a double-quoted script string literal: `"` and `\` get a backslash, NUL, tab, line feed and
// carriage return become \0 \t \n \r, any other control character and any character that is not printable
// or that extends a grapheme cluster becomes \u{hex} (lower case, no leading zeros), and everything else,
// the single quote included, stays as it is. Bytes that are not UTF-8 are written as U+FFFD.
std::string quoted_string_literal(std::string_view value);

// The one-line script that defines the page global with the three values, each quoted as above.
std::string page_global_script(std::string_view version, std::string_view app_url_text, std::string_view os);

}  // namespace qm::shell
