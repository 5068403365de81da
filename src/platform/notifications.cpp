#include "platform/notifications.h"

#include "platform/application.h"
#include "platform/session_bus.h"

namespace qm::platform {
namespace {

constexpr gunichar kReplacement = 0xFFFD;

enum class Role { kTitle, kBody };

bool is_noncharacter(gunichar c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

bool is_control(gunichar c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_char(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
}

// One character of the text as it goes out, or nothing when it is left out.
void append_safe(std::string& out, gunichar c, Role role) {
  if (c == '\n' || c == '\t') {
    out += role == Role::kTitle ? ' ' : static_cast<char>(c);
  } else if (is_control(c)) {
    // Left out: servers and their fonts show these as boxes, or worse.
  } else if (is_noncharacter(c)) {
    append_char(out, kReplacement);
  } else if (role == Role::kBody && c == '&') {
    out += "&amp;";
  } else if (role == Role::kBody && c == '<') {
    out += "&lt;";
  } else if (role == Role::kBody && c == '>') {
    out += "&gt;";
  } else {
    append_char(out, c);
  }
}

std::string safe_text(std::string_view text, Role role) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\0') {  // a control character like the others, but GLib reads it as an end
      ++at;
      continue;
    }
    const gssize left = static_cast<gssize>(text.size() - at);
    const gunichar c = g_utf8_get_char_validated(text.data() + at, left);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8 (or cut short at the end): this byte stands for one unknown character.
      append_char(out, kReplacement);
      ++at;
      continue;
    }
    // A NUL byte decodes as U+0000 of length one; every other character by its lead byte.
    const std::size_t length =
        c == 0 ? 1 : static_cast<std::size_t>(g_utf8_skip[static_cast<guchar>(text[at])]);
    append_safe(out, c, role);
    at += length;
  }
  return out;
}

// The "image-data" hint: (width, height, rowstride, has alpha, bits per sample, channels, pixels),
// straight-alpha RGBA as the icon already is.
GVariantPtr icon_data_hint(const config::RgbaImage& icon) {
  const auto width = static_cast<gint32>(icon.width);
  const auto height = static_cast<gint32>(icon.height);
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(), 1);
  return GVariantPtr::sink(g_variant_new("(iiibii@ay)", width, height, width * 4, TRUE, 8, 4, pixels));
}

}  // namespace

std::string notification_title_text(std::string_view title) { return safe_text(title, Role::kTitle); }

std::string notification_body_text(std::string_view body) { return safe_text(body, Role::kBody); }

NotificationSender::NotificationSender(GObjectPtr<GDBusConnection> bus, NotificationIdentity identity)
    : bus_(std::move(bus)), identity_(std::move(identity)) {
  if (identity_.icon &&
      identity_.icon->rgba.size() == std::size_t{identity_.icon->width} * identity_.icon->height * 4) {
    icon_data_ = icon_data_hint(*identity_.icon);
  }
}

void NotificationSender::send(std::string_view title, std::string_view body) const {
  if (!bus_) return;  // no session bus: the notification is lost, as any other failure
  const std::string summary = notification_title_text(title);
  const std::string text = notification_body_text(body);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!identity_.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(identity_.desktop_entry.c_str()));
  }
  if (icon_data_) g_variant_builder_add(&hints, "{sv}", "image-data", icon_data_.get());

  // The icon name is the application's identifier, which is also its installed icon's name; servers
  // that find no such icon use the image above.
  const gchar* const no_actions[] = {nullptr};
  GVariant* parameters =
      g_variant_new("(susss^asa{sv}i)", identity_.app_name.c_str(), 0u, identity_.desktop_entry.c_str(),
                    summary.c_str(), text.c_str(), no_actions, &hints, -1);
  // Without a callback GDBus sends the call flagged as expecting no reply and returns at once; the
  // server's answer, or its absence, is nobody's concern. The bus may start a server that is
  // installed for activation on demand.
  g_dbus_connection_call(bus_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

Status NotificationService::initialize(App& app, const config::Context& context) {
  (void)app;
  NotificationIdentity identity{context.package_identity.name, context.config.identifier,
                                context.default_window_icon};
  sender_.emplace(session_bus(), std::move(identity));
  return {};
}

void NotificationService::show(std::string_view title, std::string_view body) const {
  if (sender_) sender_->send(title, body);
}

}  // namespace qm::platform
