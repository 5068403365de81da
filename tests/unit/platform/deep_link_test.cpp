// The return-link service's pure parts: its settings, the desktop entry it writes and the start-up link.
#include "platform/deep_link.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/gobject_ptr.h"

namespace qm::platform {
namespace {

// What a desktop makes of an entry's Exec line: the key file's string escapes, then the quoting rules
// (which g_shell_parse_argv applies as a shell does), then "%%" read as "%".
std::vector<std::string> exec_argv(const std::string& entry_text) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_data(file, entry_text.c_str(), entry_text.size(), G_KEY_FILE_NONE, nullptr)) {
    // adopt takes ownership of the returned string, so it is freed when exec leaves scope.
    GCharPtr exec = GCharPtr::adopt(g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr));
    gchar** words = nullptr;
    // No count is asked for; the word array ends with a null pointer, which the loop below stops
    // on.
    if (exec && g_shell_parse_argv(exec.get(), nullptr, &words, nullptr)) {
      for (gchar** word = words; *word != nullptr; ++word) {
        std::string text = *word;
        std::string unescaped;
        for (std::size_t i = 0; i < text.size(); ++i) {
          unescaped += text[i];
          // Skipping the second '%' turns "%%" into "%", so "100%%" reads as "100%". A lone "%u"
          // is kept as it is, which is why the expected argv ends with "%u".
          if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
        }
        argv.push_back(unescaped);
      }
      g_strfreev(words);
    }
  }
  g_key_file_free(file);
  return argv;
}

TEST(DesktopEntry, TheExecLineNamesThisExecutableWhateverItsPathHolds) {
  const std::vector<std::string> paths = {
      "/usr/bin/quillmarsh",
      "/opt/Quill Marsh/quillmarsh",
      "/home/o'neil/bin/quillmarsh",
      "/tmp/a\"b/c",
      "/tmp/$HOME/`x`/q",
      "/tmp/back\\slash/q",
      "/tmp/100%/q",
      "/tmp/~user/q;rm -rf *",
      "/tmp/a&b|c<d>e(f)g#h?i",
      "/tmp/caf\xc3\xa9/q",
  };
  for (const std::string& path : paths) {
    Result<std::string> text = desktop_entry_text(
        {"Quillmarsh", path, "com.quillmarsh.desktop", {"quillmarsh"}, "com.quillmarsh.desktop"});
    ASSERT_TRUE(text.ok()) << path;
    // The path has to come back as one word with no splitting, expansion or loss of characters,
    // followed only by "%u".
    EXPECT_EQ(exec_argv(*text), (std::vector<std::string>{path, "%u"})) << *text;
  }
}

// Quotes appear only when the argument is empty or holds a blank or a character such as ", \, $, `
// or '. Inside the quotes, ", \, $ and ` get a backslash but ' does not. '%' is doubled whether or
// not the argument is quoted.
TEST(DesktopEntry, QuotesOnlyWhatTheRulesRequire) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/quillmarsh", "/usr/bin/quillmarsh"},
      {"", "\"\""},
      {"/a b", "\"/a b\""},
      {"/a\"b", "\"/a\\\"b\""},
      {"/a\\b", "\"/a\\\\b\""},
      {"/a$b", "\"/a\\$b\""},
      {"/a`b", "\"/a\\`b\""},
      {"/a'b", "\"/a'b\""},
      {"/a%b", "/a%%b"},
      {"/a %b", "\"/a %%b\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_exec_argument(argument), quoted) << argument;
  }
}

TEST(DesktopEntry, TheWholeText) {
  Result<std::string> text = desktop_entry_text({"Quillmarsh",
                                                 "/opt/q m/quillmarsh",
                                                 "com.quillmarsh.desktop",
                                                 {"quillmarsh"},
                                                 "com.quillmarsh.desktop"});
  ASSERT_TRUE(text.ok());
  // Checks the exact text, line order included. Exec is quoted because of the blank, and the
  // MimeType list ends with ';'.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillmarsh\n"
            "Exec=\"/opt/q m/quillmarsh\" %u\n"
            "Icon=com.quillmarsh.desktop\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/quillmarsh;\n"
            "StartupWMClass=com.quillmarsh.desktop\n");
}

TEST(DesktopEntry, RefusesWhatAnEntryCannotHold) {
  // Each entry has one field an entry cannot hold: a relative or '='-bearing path, a newline,
  // invalid UTF-8, an empty name, a scheme with ';', an upper-case letter or no text at all, or a
  // WM class that is empty or holds a newline.
  const std::vector<DesktopEntry> entries = {
      {"Quillmarsh", "relative/quillmarsh", "i", {"quillmarsh"}, "w"},
      {"Quillmarsh", "/a=b/quillmarsh", "i", {"quillmarsh"}, "w"},
      {"Quillmarsh", "/a\nb/quillmarsh", "i", {"quillmarsh"}, "w"},
      {"Quillmarsh", "/a\xff/quillmarsh", "i", {"quillmarsh"}, "w"},
      {"Quill\nmarsh", "/q", "i", {"quillmarsh"}, "w"},
      {"", "/q", "i", {"quillmarsh"}, "w"},
      {"Quillmarsh", "/q", "i", {"quill;marsh"}, "w"},
      {"Quillmarsh", "/q", "i", {"Quillmarsh"}, "w"},
      {"Quillmarsh", "/q", "i", {""}, "w"},
      {"Quillmarsh", "/q", "i", {"quillmarsh"}, ""},
      {"Quillmarsh", "/q", "i", {"quillmarsh"}, "w\nNoDisplay=true"},
  };
  for (const DesktopEntry& entry : entries) {
    EXPECT_FALSE(desktop_entry_text(entry).ok()) << entry.name << " " << entry.executable;
  }
}

TEST(DeepLinkSettings, SchemesFromTheDesktopSettings) {
  // A single string counts as a one-scheme list; a missing desktop.schemes key, or input that is
  // not an object, gives nullopt.
  EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":["quillmarsh","x"]}})")),
            (std::vector<std::string>{"quillmarsh", "x"}));
  EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"desktop":{"schemes":"quillmarsh"}})")),
            (std::vector<std::string>{"quillmarsh"}));
  EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"desktop":{}})")), std::nullopt);
  EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"mobile":[]})")), std::nullopt);
  EXPECT_EQ(deep_link_schemes(nlohmann::json::parse("null")), std::nullopt);
}

TEST(DeepLinkStartLink, OnlyTheOneArgumentWhenItIsALinkOfAScheme) {
  const std::vector<std::string> schemes = {"quillmarsh"};
  struct Case {
    std::vector<std::string> command_line;
    std::optional<std::string> link;
  };
  // Only a command line of exactly two items whose second item is a link of a listed scheme yields
  // a link. The scheme matches regardless of case and comes back lower-case; any extra argument,
  // before or after it, or a link that does not parse gives nullopt.
  const std::vector<Case> cases = {
      {{"/p", "quillmarsh://invoices/42"}, "quillmarsh://invoices/42"},
      {{"/p", "QUILLMARSH://invoices/42"}, "quillmarsh://invoices/42"},
      {{"/p", "quillmarsh:invoices"}, "quillmarsh:invoices"},
      {{"/p", "https://app.quillmarsh.com/"}, std::nullopt},
      {{"/p", "--hidden", "quillmarsh://invoices/42"}, std::nullopt},
      {{"/p", "quillmarsh://invoices/42", "--hidden"}, std::nullopt},
      {{"/p", "--hidden"}, std::nullopt},
      {{"/p"}, std::nullopt},
      {{}, std::nullopt},
      {{"/p", "quillmarsh://[::1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Url> link = start_link(c.command_line, schemes);
    // Links are compared by their href text, so the scheme's normalisation is part of what is
    // checked.
    EXPECT_EQ(link ? std::optional<std::string>(link->href()) : std::nullopt, c.link);
  }
}

}  // namespace
}  // namespace qm::platform
