// The user's folders by the XDG conventions, with the environment passed in.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qm::xdg {

// Where environment variables come from: the process for the program, a fixed map for tests.
struct Environment {
  std::function<std::optional<std::string>(const char* name)> get;

  static Environment process();
  static Environment from(std::map<std::string, std::string> variables);
};

// HOME; unset or empty gives nothing.
std::optional<std::filesystem::path> home_dir(const Environment& env);

// TMPDIR when it is set and not empty, else "/tmp".
std::filesystem::path temp_dir(const Environment& env);

// XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; nothing without either.
std::optional<std::filesystem::path> config_home(const Environment& env);

// XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; nothing without either.
std::optional<std::filesystem::path> data_home(const Environment& env);

// The XDG_DOWNLOAD_DIR entry of user-dirs.dirs in config_home. Nothing when there is no home folder,
// no such file, or no usable entry.
std::optional<std::filesystem::path> download_dir(const Environment& env);

// The entry `XDG_<name>_DIR` of a user-dirs.dirs text. Lines have the form XDG_<name>_DIR="<value>",
// blanks allowed around the key and the value; lines starting with "#" are comments. The value is
// "$HOME/<path>" (relative to `home`) or "/<path>"; a backslash inside the quotes takes the next
// character literally. Other values, and "$HOME/" alone (which marks a folder as disabled), are
// ignored. The first usable entry counts.
std::optional<std::filesystem::path> parse_user_dirs_entry(std::string_view text, std::string_view name,
                                                           const std::filesystem::path& home);

}  // namespace qm::xdg
