#include "platform/autostart.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "base/atomic_file.h"
#include "base/small_file.h"
#include "platform/application.h"
#include "platform/gobject_ptr.h"

namespace qm::platform {
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An entry is a few hundred bytes; a larger file at its place is not one that this program wrote.
constexpr std::size_t kMaxEntrySize = 1 << 20;

}  // namespace

Result<std::string> desktop_entry_exec_argument(std::string_view argument) {
  if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr)) {
    return Error{"the path is not UTF-8 text, which a desktop entry cannot hold"};
  }
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7f)
      return Error{"the path holds a control character, which a desktop entry cannot hold"};
  }
  std::string quoted;
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // Field codes start with "%"; a literal one is doubled.
  std::string exec;
  for (char c : quoted) {
    exec += c;
    if (c == '%') exec += '%';
  }
  // The value is read as a string first, where a backslash escapes the next character.
  std::string value;
  for (char c : exec) {
    value += c;
    if (c == '\\') value += '\\';
  }
  return value;
}

Result<std::string> autostart_entry_text(std::string_view name, std::string_view executable,
                                         const std::vector<std::string>& arguments) {
  if (executable.empty() || executable.front() != '/') {
    return Error{"the program's own executable was not found at start"};
  }
  Result<std::string> exec = desktop_entry_exec_argument(executable);
  if (!exec.ok()) return exec.error();
  std::string line = *exec;
  for (const std::string& argument : arguments) {
    Result<std::string> quoted = desktop_entry_exec_argument(argument);
    if (!quoted.ok()) return quoted.error();
    line += ' ' + *quoted;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(name) +
         "\n"
         "Exec=" +
         line +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartEntry::AutostartEntry(std::filesystem::path file, std::string name, std::string executable,
                               std::vector<std::string> arguments)
    : file_(std::move(file)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)) {}

Result<bool> AutostartEntry::is_enabled() {
  if (check_small_regular_file(file_, kMaxEntrySize) == SmallFileCheck::kAbsent) return false;
  // Something is there. Only a small regular file is read: a FIFO (whose opening would wait for a
  // writer for ever), a device, a folder or an oversized file is an entry that cannot be read.
  const std::optional<std::string> contents = read_small_regular_file(file_, kMaxEntrySize);
  if (!contents) return Error{"the autostart entry is not a file that can be read: " + file_.string()};
  GKeyFilePtr keys(g_key_file_new());
  // An entry that is not a key file is still there and says nothing of being hidden: on.
  if (!g_key_file_load_from_data(keys.get(), contents->data(), contents->size(), G_KEY_FILE_NONE, nullptr))
    return true;
  // A missing or unreadable Hidden key reads as false.
  return !g_key_file_get_boolean(keys.get(), "Desktop Entry", "Hidden", nullptr);
}

Status AutostartEntry::enable() {
  Result<std::string> text = autostart_entry_text(name_, executable_, arguments_);
  if (!text.ok()) return text.error();
  return write_file_atomically(file_, *text);
}

Status AutostartEntry::disable() {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) return Error{"the autostart entry cannot be removed: " + error.message()};
  return {};
}

AutostartService::AutostartService(std::vector<std::string> arguments, xdg::Environment env)
    : arguments_(std::move(arguments)), env_(std::move(env)) {}

Status AutostartService::initialize(App& app, const config::Context& context) {
  std::optional<std::filesystem::path> config = xdg::config_home(env_);
  if (config) {
    entry_.emplace(*config / "autostart" / (context.config.identifier + ".desktop"),
                   context.package_identity.name, app.executable_path(), arguments_);
  }
  return {};
}

namespace {
const Error kNoConfigFolder{"there is no configuration folder for the autostart entry"};
}

Result<bool> AutostartService::is_enabled() {
  if (!entry_) return kNoConfigFolder;
  return entry_->is_enabled();
}

Status AutostartService::enable() {
  if (!entry_) return kNoConfigFolder;
  return entry_->enable();
}

Status AutostartService::disable() {
  if (!entry_) return kNoConfigFolder;
  return entry_->disable();
}

}  // namespace qm::platform
