/*
 * Resolves the user's folders through an Environment whose get function supplies the variables. In
 * that lookup an empty value counts the same as an unset one. home_dir and temp_dir read one
 * variable each. config_home and data_home prefer an absolute XDG variable and otherwise build a
 * path under HOME. download_dir needs both the home and the config folder: it reads user-dirs.dirs
 * from the config folder with a size limit and hands the text to parse_user_dirs_entry, which
 * returns the first usable entry for the key.
 */
#include "base/xdg.h"

#include <cstdlib>

#include "base/small_file.h"

namespace qm::xdg {
namespace {

namespace fs = std::filesystem;

// A user-dirs.dirs file holds a dozen short lines; anything far larger is not one.
constexpr std::size_t kMaxUserDirsSize = 1 << 20;

std::optional<std::string> non_empty(const Environment& env, const char* name) {
  // An Environment without a get function reads as having no variables at all.
  std::optional<std::string> value = env.get ? env.get(name) : std::nullopt;
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<fs::path> absolute_or_home(const Environment& env, const char* variable,
                                         const char* under_home) {
  // A relative value is ignored rather than resolved: XDG_CONFIG_HOME="cfg" falls back to
  // $HOME/.config.
  if (std::optional<std::string> value = non_empty(env, variable); value && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  if (std::optional<fs::path> home = home_dir(env)) {
    return *home / under_home;
  }
  return std::nullopt;
}

// Counting '\r' as blank lets files with CRLF line ends trim cleanly.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && is_blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Each backslash is dropped and the next character kept as is: a\"b becomes a"b. A backslash that
// ends the text is kept.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

Environment Environment::process() {
  // getenv is asked on every call, so later changes to the environment are seen. The value is
  // copied into the returned string.
  return Environment{[](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }};
}

Environment Environment::from(std::map<std::string, std::string> variables) {
  // The map is moved into the lambda, so the Environment owns its variables.
  return Environment{[vars = std::move(variables)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  }};
}

std::optional<fs::path> home_dir(const Environment& env) {
  if (std::optional<std::string> home = non_empty(env, "HOME")) {
    return fs::path(*home);
  }
  return std::nullopt;
}

fs::path temp_dir(const Environment& env) {
  if (std::optional<std::string> tmp = non_empty(env, "TMPDIR")) {
    return fs::path(*tmp);
  }
  return fs::path("/tmp");
}

std::optional<fs::path> config_home(const Environment& env) {
  return absolute_or_home(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> data_home(const Environment& env) {
  return absolute_or_home(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> parse_user_dirs_entry(std::string_view text, std::string_view name,
                                              const fs::path& home) {
  // The name "DOWNLOAD" gives the key "XDG_DOWNLOAD_DIR".
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::size_t start = 0;
  // The "<=" lets a final line without a newline be read; after a trailing newline, start equals
  // the size, an empty line is checked and start then passes the end.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim_blanks(line.substr(0, equals)) != key) {
      continue;  // comments and other entries land here too
    }
    std::string_view value = trim_blanks(line.substr(equals + 1));
    // Unquoted values and a lone '"' are skipped, and the search goes on to later lines.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
      continue;
    }
    value = value.substr(1, value.size() - 2);
    constexpr std::string_view kHome = "$HOME/";
    if (value.starts_with(kHome)) {
      value.remove_prefix(kHome.size());
      if (value.empty()) {
        continue;  // "$HOME/" marks the folder as disabled
      }
      return home / unescape(value);
    }
    // Any other value, such as a relative path or another variable, is skipped in favour of a
    // later usable entry.
    if (value.starts_with('/')) {
      return fs::path(unescape(value));
    }
  }
  return std::nullopt;
}

std::optional<fs::path> download_dir(const Environment& env) {
  const std::optional<fs::path> home = home_dir(env);
  const std::optional<fs::path> config = config_home(env);
  // The home is needed even when the config folder comes from XDG_CONFIG_HOME, because "$HOME/"
  // entries are resolved against it.
  if (!home || !config) {
    return std::nullopt;
  }
  const std::optional<std::string> text =
      read_small_regular_file(*config / "user-dirs.dirs", kMaxUserDirsSize);
  if (!text) {
    return std::nullopt;
  }
  return parse_user_dirs_entry(*text, "DOWNLOAD", *home);
}

}  // namespace qm::xdg
