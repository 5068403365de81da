// Return links: URL schemes of the program's own, registered with the desktop the freedesktop way.
//
// Registering a scheme writes the program's desktop entry into $XDG_DATA_HOME/applications/ (its
// icon into the hicolor theme under $XDG_DATA_HOME/icons/) and makes that entry the default handler
// of x-scheme-handler/<scheme> through GIO, which records it in mimeapps.list. The desktop then
// starts the program with the link as its only argument; when an instance runs already, the
// single-instance service hands that launch over, and this service emits kNewUrlEvent with the link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "base/xdg.h"
#include "config/context.h"
#include "platform/services.h"

namespace qm::platform {

// Emitted with a JSON array holding the text of each new link.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The schemes in the service's settings ({"desktop": {"schemes": [...]}}, or a single text for
// "schemes"); nothing when the settings hold none.
std::optional<std::vector<std::string>> deep_link_schemes(const nlohmann::json& settings);

// One argument of an Exec line, quoted by the Desktop Entry rules when it holds a reserved character
// (or is empty), with "%" doubled. The string-value escapes of the key file are applied afterwards,
// to the whole line, by desktop_entry_text.
std::string quote_exec_argument(std::string_view argument);

struct DesktopEntry {
  std::string name;        // the product name
  std::string executable;  // the program's absolute path
  std::string icon;        // an icon name of the theme
  std::vector<std::string> schemes;
  // The class of the program's windows (WM_CLASS), by which docks tie a running window to this entry.
  std::string wm_class;
};

// The desktop entry's text. Fails for what a desktop entry cannot hold: an executable path that is
// not UTF-8, not absolute or holds "=" or a control character, or a name, icon, window class or
// scheme that would break its line.
Result<std::string> desktop_entry_text(const DesktopEntry& entry);

// The link the program was started with: its only argument after the program path, when that parses
// as an absolute URL whose scheme is one of `schemes`.
std::optional<Url> start_link(const std::vector<std::string>& command_line,
                              const std::vector<std::string>& schemes);

// Makes the desktop entry `desktop_id` the default handler of `mime_type` through GIO, which records
// it in $XDG_CONFIG_HOME/mimeapps.list, unless it is already. Fails, and asks nothing of GIO, when a
// list of default handlers in the user's folders is there but is not a regular file, or when that
// mimeapps.list cannot be read or does not load as a key file: GIO would hang on the first and, from
// the second, write a list that holds this handler alone. Every list is then left as it is.
Status set_default_handler(const xdg::Environment& env, const std::string& mime_type,
                           const std::string& desktop_id);

class DeepLinkService final : public Service {
 public:
  std::string_view name() const override { return "deep-link"; }

  // Reads the settings and notes the start-up link. Writes nothing.
  Status initialize(App& app, const config::Context& context) override;

  // A later launch whose only argument is a link of one of the schemes: that link is emitted as
  // kNewUrlEvent, on the main thread, before the single-instance service's callback runs.
  void on_second_launch(App& app, const std::vector<std::string>& args, const std::string& cwd) override;

  // The schemes of the settings, in their order; nothing without settings.
  const std::optional<std::vector<std::string>>& schemes() const { return schemes_; }

  // Makes the program the desktop's handler of `scheme`: writes the desktop entry and the icon when
  // their content changed, and makes the entry the default handler unless it is already.
  Status register_scheme(std::string_view scheme);

  // The links the program was started with, in order (none or one).
  std::vector<Url> start_links() const;

  // The desktop file id of the program's entry: the application identifier and ".desktop".
  const std::string& desktop_id() const { return desktop_id_; }

 private:
  const config::Context* context_ = nullptr;
  std::string executable_;
  std::string desktop_id_;
  std::optional<std::vector<std::string>> schemes_;
  std::optional<Url> start_link_;
};

}  // namespace qm::platform
