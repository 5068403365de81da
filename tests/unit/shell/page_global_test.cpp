#include "shell/page_global.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/web_app.h"
#include "required_under_ci.h"

namespace qm::shell {
namespace {

using namespace std::string_literals;

// One table row: name labels a failure through SCOPED_TRACE, value holds the raw input bytes and
// literal the exact expected output, quotes included.
struct EscapeCase {
  const char* name;
  std::string value;
  std::string literal;
};

TEST(QuotedStringLiteral, EscapesQuotesControlsAndInvisibleCharacters) {
  const std::vector<EscapeCase> cases = {
      {"empty", "", R"("")"},
      {"plain", "1.0.2", R"("1.0.2")"},
      {"quotes and backslashes", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"single quote unchanged", "it's", R"("it's")"},
      {"NUL", "a\0b"s, R"("a\0b")"},
      {"NUL before a digit",
       "\0"s
       "1",
       R"("\u{0}1")"},
      {"tab, LF, CR", "a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"U+0001", "\x01", R"("\u{1}")"},
      {"U+007F", "\x7f", R"("\u{7f}")"},
      {"U+0085", "\u0085", R"("\u{85}")"},
      {"combining acute after e", "e\u0301", R"("e\u{301}")"},
      {"zero-width joiner", "a\u200Db", R"("a\u{200d}b")"},
      {"zero-width non-joiner", "a\u200Cb", R"("a\u{200c}b")"},
      // Spacing marks and letters that still extend the cluster before them.
      {"Bengali length mark after a letter", "\u0995\u09BE", "\"\u0995\\u{9be}\""},
      {"half-width katakana sound mark", "\uFF76\uFF9E", "\"\uFF76\\u{ff9e}\""},
      {"musical combining flag", "\U0001D16E", R"("\u{1d16e}")"},
      {"Bengali letter unchanged", "\u0995", "\"\u0995\""},
      {"variation selector", "\u2764\uFE0F", "\"\u2764\\u{fe0f}\""},
      {"no-break space", "a\u00A0b", R"("a\u{a0}b")"},
      {"line separator", "\u2028", R"("\u{2028}")"},
      {"soft hyphen", "\u00AD", R"("\u{ad}")"},
      {"private use", "\uE000", R"("\u{e000}")"},
      {"unassigned plane 4", "\U00040000", R"("\u{40000}")"},
      {"letters and symbols unchanged", "caf\u00E9 \u65E5\u672C \U0001F600 <>&",
       "\"caf\u00E9 \u65E5\u672C \U0001F600 <>&\""},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xff"
       "b",
       "\"a\uFFFDb\""},
      {"truncated sequence", "\xe6\x97", "\"\uFFFD\uFFFD\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_string_literal(c.value), c.literal);
  }
}

// The configured app URL is held to having no trailing slash, and it is copied into the script
// unchanged, like version and os.
TEST(PageGlobalScript, WritesTheBuiltInValuesWithoutEscapes) {
  const std::string app_url(config::QUIL_APP_URL);
  ASSERT_FALSE(app_url.ends_with("/"));
  EXPECT_EQ(page_global_script("1.0.2", app_url, "linux"),
            "window.__QUILLMARSH_DESKTOP__ = Object.freeze({ version: \"1.0.2\", appUrl: \"" + app_url +
                "\", os: \"linux\" });");
  EXPECT_EQ(
      page_global_script("1.0.2", "https://app.quillmarsh.com", "linux"),
      R"(window.__QUILLMARSH_DESKTOP__ = Object.freeze({ version: "1.0.2", appUrl: "https://app.quillmarsh.com", os: "linux" });)");
}

// Runs the script in a real JavaScript engine and reads the three values back: what the page sees must be
// exactly the values given, whatever they hold.
TEST(PageGlobalScript, ReadsBackUnchangedInAJavaScriptEngine) {
  // command -v exits non-zero when node is not found on the PATH; QM_SKIP_OUTSIDE_CI then decides
  // what the test does.
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    QM_SKIP_OUTSIDE_CI("node is not installed");
  }
  // The literal is split after \0 so that the 7 is not read by C++ as part of an octal escape,
  // which would change the bytes under test.
  const std::string version =
      "1.0.2-\"beta\"\\\0"s
      "7\t\n\r\x01\x7f";
  const std::string app_url = "https://x.test/'\u0085e\u0301\u200D\u2028\u00A0";
  const std::string os = "lin\xffux";  // invalid UTF-8: read back as U+FFFD
  const std::string script = page_global_script(version, app_url, os);

  // The process id in the directory name keeps test processes that run at the same time from
  // sharing the file.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qm-page-global-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "check.js";
  {
    std::ofstream out(file, std::ios::binary);
    // Strict mode and a local window object make the page script's assignment land in that object.
    // Node prints the key order and the UTF-8 hex of each value, so control characters in the
    // values cannot blur the output.
    out << "'use strict';\nconst window = {};\n"
        << script << "\n"
        << "const g = window.__QUILLMARSH_DESKTOP__;\n"
           "if (!Object.isFrozen(g)) throw new Error('not frozen');\n"
           "const hex = (s) => Buffer.from(s, 'utf8').toString('hex');\n"
           "process.stdout.write([Object.keys(g).join(','), hex(g.version), hex(g.appUrl), hex(g.os)].join(' "
           "'));\n";
  }
  // timeout bounds a hung node run, and 2>&1 sends any error text into output, where it shows up
  // in the failed comparison.
  const std::string command = "timeout 30 node " + file.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), n);
  }
  std::filesystem::remove_all(dir);

  // Matches Buffer's hex format, two lowercase digits per byte, so both sides compare byte for
  // byte.
  const auto hex = [](std::string_view s) {
    std::string out;
    char byte[3];
    for (unsigned char c : s) {
      std::snprintf(byte, sizeof byte, "%02x", c);
      out += byte;
    }
    return out;
  };
  // os is expected back as lin, U+FFFD, ux, because the literal already carries the replacement
  // character and not the 0xff byte.
  EXPECT_EQ(output, "version,appUrl,os " + hex(version) + " " + hex(app_url) + " " + hex("lin\uFFFDux"));
}

}  // namespace
}  // namespace qm::shell
