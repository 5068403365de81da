#include "platform/deep_link.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/small_file.h"
#include "base/xdg.h"
#include "platform/application.h"
#include "platform/gobject_ptr.h"
#include "platform/named_events.h"
#include "platform/process.h"

namespace qm::platform {
namespace {

constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A URL scheme as the URL Standard writes it after parsing: an ASCII lower-case letter, then lower-case
// letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view text) {
  if (text.empty() || !g_ascii_islower(text[0])) return false;
  for (char c : text) {
    if (!g_ascii_islower(c) && !g_ascii_isdigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The key file's escapes for a string value. Only the backslash can occur here: control characters
// were refused before, and the value never starts with a space.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The entry and the icon are a few kilobytes at most; a larger file at their place is not ours.
constexpr std::size_t kMaxWrittenFileSize = 1 << 20;

// Writes `contents` unless the file holds exactly that already, so that a start with nothing new
// leaves the desktop's folders (and their watchers) alone. Anything but a small regular file at the
// path (a FIFO, a device, an oversized file) is never opened for reading and is replaced whole; a
// folder there cannot be replaced, and the write fails with it and its contents left as they are.
Status write_if_changed(const std::filesystem::path& path, std::string_view contents) {
  if (std::optional<std::string> present = read_small_regular_file(path, kMaxWrittenFileSize);
      present && *present == contents) {
    return {};
  }
  return write_file_atomically(path, contents);
}

// The desktop's lists of default handlers in the user's own folders, in the names GIO reads when it
// looks up or sets a type's handler: mimeapps.list and its variants for the current desktops in the
// configuration folder, and those and the older defaults.list and mimeinfo.cache in the data folder's
// applications folder.
std::vector<std::filesystem::path> handler_lists(const xdg::Environment& env) {
  std::vector<std::string> names;
  // XDG_CURRENT_DESKTOP is a list separated by ":"; GIO lowers each name.
  std::string desktop;
  for (char c : env.get("XDG_CURRENT_DESKTOP").value_or("") + ":") {
    if (c != ':') {
      desktop += g_ascii_tolower(c);
    } else if (!desktop.empty()) {
      names.push_back(std::exchange(desktop, {}) + "-mimeapps.list");
    }
  }
  names.emplace_back("mimeapps.list");
  std::vector<std::filesystem::path> lists;
  if (std::optional<std::filesystem::path> config = xdg::config_home(env)) {
    for (const std::string& name : names) lists.push_back(*config / name);
  }
  if (std::optional<std::filesystem::path> data = xdg::data_home(env)) {
    for (const std::string& name : names) lists.push_back(*data / "applications" / name);
    lists.push_back(*data / "applications/defaults.list");
    lists.push_back(*data / "applications/mimeinfo.cache");
  }
  return lists;
}

// Whether GIO loads `text` as it loads a list of default handlers.
bool loads_as_key_file(const std::string& text) {
  GKeyFilePtr keys(g_key_file_new());
  return g_key_file_load_from_data(
             keys.get(), text.data(), text.size(),
             static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
             nullptr) != FALSE;
}

// GIO opens those lists without looking at what they are first, and a FIFO in a list's place would
// block it (and the start with it) for ever. Setting a handler, GIO also rewrites the configuration
// folder's mimeapps.list from what it could load of it: one that it cannot read (no permission) or
// parse (a hand-edited line without "=") counts as empty, and would be replaced by a list of this one
// handler, the user's every other default gone. They are the desktop's files, not ours: whatever is
// there is left alone, and the handler is then neither looked up nor set.
Status check_handler_lists(const xdg::Environment& env) {
  constexpr std::size_t kMaxListSize = 16 << 20;
  std::optional<std::filesystem::path> written;
  if (std::optional<std::filesystem::path> config = xdg::config_home(env))
    written = *config / "mimeapps.list";
  for (const std::filesystem::path& list : handler_lists(env)) {
    const SmallFileCheck found = check_small_regular_file(list, kMaxListSize);
    if (found == SmallFileCheck::kRefused) {
      return Error{list.string() + " is not a file the desktop can read"};
    }
    if (found == SmallFileCheck::kReadable && list == written) {
      const std::optional<std::string> text = read_small_regular_file(list, kMaxListSize);
      if (!text) return Error{list.string() + " cannot be read"};
      if (!loads_as_key_file(*text)) return Error{list.string() + " is not a list the desktop can load"};
    }
  }
  return {};
}

// The built-in window icon as a PNG file's bytes.
Result<std::string> icon_png(const config::RgbaImage& image) {
  GObjectPtr<GdkPixbuf> pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr));
  if (!pixbuf) return Error{"the window icon is not an image"};
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorPtr error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out(), nullptr)) {
    return Error{"the window icon cannot be written as PNG: " + error.message()};
  }
  GCharPtr owned = GCharPtr::adopt(buffer);
  return std::string(buffer, size);
}

}  // namespace

std::optional<std::vector<std::string>> deep_link_schemes(const nlohmann::json& settings) {
  if (!settings.is_object()) return std::nullopt;
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || !desktop->is_object()) return std::nullopt;
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end()) return std::nullopt;
  if (schemes->is_string()) return std::vector<std::string>{schemes->get<std::string>()};
  if (!schemes->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const nlohmann::json& scheme : *schemes) {
    if (scheme.is_string()) out.push_back(scheme.get<std::string>());
  }
  return out;
}

std::string quote_exec_argument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(kExecReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Result<std::string> desktop_entry_text(const DesktopEntry& entry) {
  const std::string& exe = entry.executable;
  if (exe.empty() || exe[0] != '/') return Error{"the program's path is not absolute: " + exe};
  if (!g_utf8_validate(exe.data(), static_cast<gssize>(exe.size()), nullptr)) {
    return Error{"the program's path is not UTF-8 text, which a desktop entry cannot hold"};
  }
  // The Desktop Entry rules allow no "=" in the program's path.
  if (exe.find('=') != std::string::npos || has_control_character(exe)) {
    return Error{"the program's path cannot stand in a desktop entry: " + exe};
  }
  if (entry.name.empty() || has_control_character(entry.name) ||
      !g_utf8_validate(entry.name.data(), static_cast<gssize>(entry.name.size()), nullptr) ||
      entry.icon.empty() || has_control_character(entry.icon) || entry.wm_class.empty() ||
      has_control_character(entry.wm_class)) {
    return Error{"the desktop entry's name, icon or window class cannot stand on one line"};
  }
  std::string mime_types;
  for (const std::string& scheme : entry.schemes) {
    if (!is_scheme(scheme)) return Error{"not a URL scheme: " + scheme};
    mime_types += "x-scheme-handler/" + scheme + ";";
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         entry.name + "\n" + "Exec=" + string_value(quote_exec_argument(exe)) + " %u\n" +
         "Icon=" + entry.icon + "\n" +
         "Terminal=false\n"
         "MimeType=" +
         mime_types + "\n" + "StartupWMClass=" + entry.wm_class + "\n";
}

std::optional<Url> start_link(const std::vector<std::string>& command_line,
                              const std::vector<std::string>& schemes) {
  if (command_line.size() != 2) return std::nullopt;
  Result<Url> link = Url::parse(command_line[1]);
  if (!link.ok()) return std::nullopt;
  for (const std::string& scheme : schemes) {
    if (link->scheme() == scheme) return std::move(link).value();
  }
  return std::nullopt;
}

Status set_default_handler(const xdg::Environment& env, const std::string& mime_type,
                           const std::string& desktop_id) {
  if (Status lists = check_handler_lists(env); !lists.ok()) {
    return Error{"the handler of " + mime_type + " is left as it is: " + lists.error().message};
  }
  GObjectPtr<GAppInfo> current =
      GObjectPtr<GAppInfo>::adopt(g_app_info_get_default_for_type(mime_type.c_str(), FALSE));
  if (current && g_strcmp0(g_app_info_get_id(current.get()), desktop_id.c_str()) == 0) return {};
  // Looked up by its id, not loaded from the file: GIO records an entry without an id by saving a copy
  // of it under a made-up name.
  GObjectPtr<GDesktopAppInfo> entry =
      GObjectPtr<GDesktopAppInfo>::adopt(g_desktop_app_info_new(desktop_id.c_str()));
  if (!entry) return Error{"the desktop does not find the entry " + desktop_id};
  GErrorPtr error;
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(entry.get()), mime_type.c_str(), error.out())) {
    return Error{"cannot make the program the handler of " + mime_type + ": " + error.message()};
  }
  return {};
}

Status DeepLinkService::initialize(App& app, const config::Context& context) {
  context_ = &context;
  executable_ = app.executable_path();
  desktop_id_ = context.config.identifier + ".desktop";
  auto settings = context.config.plugin_settings.find(std::string(name()));
  if (settings != context.config.plugin_settings.end()) schemes_ = deep_link_schemes(settings->second);
  if (schemes_) start_link_ = start_link(process_command_line(), *schemes_);
  return {};
}

void DeepLinkService::on_second_launch(App& app, const std::vector<std::string>& args, const std::string&) {
  if (!schemes_) return;
  std::optional<Url> link = start_link(args, *schemes_);
  if (!link) return;
  emit_named_event(app, std::string(kNewUrlEvent), json::dump(nlohmann::json::array({link->href()})));
}

Status DeepLinkService::register_scheme(std::string_view scheme) {
  if (context_ == nullptr) return Error{"the return-link service was not initialised"};
  if (executable_.empty()) return Error{"the program's own path is unknown"};
  const xdg::Environment env = xdg::Environment::process();
  std::optional<std::filesystem::path> data_home = xdg::data_home(env);
  if (!data_home) return Error{"there is no data folder: neither XDG_DATA_HOME nor HOME is set"};

  // The framework names the program, and so its windows' class, after the application identifier.
  DesktopEntry entry{context_->config.product_name, executable_, context_->config.identifier,
                     schemes_.value_or(std::vector<std::string>{}), context_->config.identifier};
  if (std::find(entry.schemes.begin(), entry.schemes.end(), scheme) == entry.schemes.end()) {
    entry.schemes.emplace_back(scheme);
  }
  Result<std::string> text = desktop_entry_text(entry);
  if (!text.ok()) return text.error();
  const std::filesystem::path file = *data_home / "applications" / desktop_id_;
  if (Status written = write_if_changed(file, *text); !written.ok()) return written;

  // The icon only decorates the entry: a failure to write it does not stop the registration.
  if (context_->default_window_icon) {
    Result<std::string> png = icon_png(*context_->default_window_icon);
    if (png.ok()) {
      const std::string size = std::to_string(context_->default_window_icon->width);
      drop_failure(write_if_changed(
          *data_home / "icons/hicolor" / (size + "x" + size) / "apps" / (entry.icon + ".png"), *png));
    }
  }

  return set_default_handler(env, "x-scheme-handler/" + std::string(scheme), desktop_id_);
}

std::vector<Url> DeepLinkService::start_links() const {
  if (!start_link_) return {};
  return {*start_link_};
}

}  // namespace qm::platform
