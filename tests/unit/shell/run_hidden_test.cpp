/*
 * Checks that scan_start_hidden is true when any argument equals the eight bytes --hidden exactly,
 * and false otherwise: case changes, attached values, single hyphen, surrounding blanks, a
 * trailing newline, an embedded NUL, a prefix, an empty argument and non-UTF-8 neighbours all fail
 * to match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/run.h"

namespace qm::shell {
namespace {

struct HiddenCase {
  const char* name;
  std::vector<std::string> args;
  bool hidden;
};

TEST(ScanStartHidden, MatchesOnlyTheExactEightBytes) {
  // The NUL row is built with an explicit length of 9, because a string taken from a plain literal
  // would stop at the NUL and equal --hidden.
  const std::vector<HiddenCase> cases = {
      {"no arguments", {}, false},
      {"alone", {"--hidden"}, true},
      {"after other arguments", {"--verbose", "x", "--hidden"}, true},
      {"more than once", {"--hidden", "--hidden"}, true},
      {"before a return link", {"--hidden", "quillmarsh://auth/callback?code=1"}, true},
      {"only a return link", {"quillmarsh://open/dashboard"}, false},
      {"upper case", {"--HIDDEN"}, false},
      {"mixed case", {"--Hidden"}, false},
      {"with a value", {"--hidden=1"}, false},
      {"with an empty value", {"--hidden="}, false},
      {"single hyphen", {"-hidden"}, false},
      {"leading blank", {" --hidden"}, false},
      {"trailing blank", {"--hidden "}, false},
      {"trailing newline", {"--hidden\n"}, false},
      {"embedded NUL", {std::string("--hidden\0", 9)}, false},
      {"prefix only", {"--hidde"}, false},
      {"empty argument", {""}, false},
      {"not UTF-8",
       {"--hidden\xff", "\xc3--hidden",
        "--hid\x80"
        "den"},
       false},
  };
  for (const HiddenCase& c : cases) {
    EXPECT_EQ(scan_start_hidden(c.args), c.hidden) << c.name;
  }
}

}  // namespace
}  // namespace qm::shell
