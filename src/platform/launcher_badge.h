// The launcher badge: the count that docks and launchers (Ubuntu Dock, Dash to Dock, KDE's task
// manager, Plank) draw on the program's launcher icon. They listen on the session bus for the
// signal com.canonical.Unity.LauncherEntry.Update(s app_uri, a{sv} properties), sent by any
// connection from any object path, and match its app URI with the desktop entry they launched.
// Where no such launcher runs, the signal reaches nobody and the badge has no visible effect.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/gobject_ptr.h"

namespace qm::platform {

inline constexpr std::string_view kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// The desktop file id that names the program to launchers: the application's identifier followed
// by ".desktop", as its desktop entry is named.
std::string desktop_file_id(std::string_view identifier);

// "application://<desktop file id>".
std::string launcher_app_uri(std::string_view desktop_file_id);

// The object path the signal is sent from: the identifier's dot-separated parts as path elements,
// followed by "LauncherEntry" ("com.quillmarsh.desktop" gives "/com/quillmarsh/desktop/LauncherEntry").
// Characters a path element may not hold become "_".
std::string launcher_entry_path(std::string_view identifier);

// The signal's parameters (sa{sv}): the app URI, "count" (x) and "count-visible" (b). A count shows
// the badge with that number; no count clears it (count 0, not visible).
GVariantPtr launcher_update_parameters(std::string_view app_uri, std::optional<std::uint32_t> count);

// Sends the Update signal to every listener on `connection`.
Status emit_launcher_update(GDBusConnection* connection, std::string_view identifier,
                            std::optional<std::uint32_t> count);

// The program's badge on the session bus. It keeps its connection for the life of the program:
// launchers drop the badge of a sender that leaves the bus, so a connection made for one signal and
// closed after it would clear the badge it had just set. Main thread only.
class LauncherBadge {
 public:
  // Connects on first use. Fails when there is no session bus.
  Status set_count(std::string_view identifier, std::optional<std::uint32_t> count);

 private:
  GObjectPtr<GDBusConnection> connection_;
};

}  // namespace qm::platform
