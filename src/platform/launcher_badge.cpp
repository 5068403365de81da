/*
 * Builds and broadcasts the launcher entry Update signal on the session bus. The identifier gives
 * both the object path and the app URI, and the optional count becomes the signal's properties.
 * LauncherBadge connects on its first call and keeps that connection for later calls.
 */
#include "platform/launcher_badge.h"

#include "platform/session_bus.h"

namespace qm::platform {
namespace {

// Only ASCII letters, digits and "_" are allowed in a path element; every other byte is replaced.
bool is_path_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string desktop_file_id(std::string_view identifier) { return std::string(identifier) + ".desktop"; }

std::string launcher_app_uri(std::string_view desktop_file_id) {
  return "application://" + std::string(desktop_file_id);
}

std::string launcher_entry_path(std::string_view identifier) {
  std::string path;
  std::string element;
  // For "a..b-c", the empty element between the dots is skipped and "-" becomes "_", giving
  // "/a/b_c/LauncherEntry".
  auto end_element = [&] {
    // A path never has an empty element.
    if (!element.empty()) path += "/" + element;
    element.clear();
  };
  for (char c : identifier) {
    if (c == '.') {
      end_element();
    } else {
      element += is_path_character(c) ? c : '_';
    }
  }
  end_element();
  return path + "/LauncherEntry";
}

GVariantPtr launcher_update_parameters(std::string_view app_uri, std::optional<std::uint32_t> count) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // The uint32 count is widened to int64 ("x"); with no count, 0 is sent and count-visible is
  // false.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  const std::string uri(app_uri);
  // g_variant_new returns a floating reference, which sink claims.
  return GVariantPtr::sink(g_variant_new("(sa{sv})", uri.c_str(), &properties));
}

Status emit_launcher_update(GDBusConnection* connection, std::string_view identifier,
                            std::optional<std::uint32_t> count) {
  const std::string path = launcher_entry_path(identifier);
  const std::string interface(kLauncherEntryInterface);
  GVariantPtr parameters = launcher_update_parameters(launcher_app_uri(desktop_file_id(identifier)), count);
  GErrorPtr error;
  // No destination: a broadcast that every launcher's match rule sees.
  if (!g_dbus_connection_emit_signal(connection, nullptr, path.c_str(), interface.c_str(), "Update",
                                     parameters.get(), error.out())) {
    return Error{error.message()};
  }
  return {};
}

Status LauncherBadge::set_count(std::string_view identifier, std::optional<std::uint32_t> count) {
  if (!connection_) {
    GErrorPtr error;
    // GIO's shared session connection; our reference keeps it open.
    connection_ =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!connection_) return Error{error.message()};
  }
  return emit_launcher_update(connection_.get(), identifier, count);
}

}  // namespace qm::platform
