// Shell-style wildcard matching of whole texts, used for window labels.
#pragma once

#include <string_view>

namespace qm {

// True when `pattern` matches all of `text`, case-sensitively. "*" matches any run of characters (none
// included), "?" exactly one character, "[abc]", "[a-z]" one character of the set and "[!...]" one
// character outside it; "]" right after "[" or "[!" belongs to the set. A "[" without a closing "]" is
// an ordinary character. Characters are UTF-8 code points; a byte that is not valid UTF-8 counts as one.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qm
