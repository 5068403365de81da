#include "platform/notifications.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "platform/application.h"
#include "platform/async_runtime.h"
#include "platform/session_bus.h"

namespace qm::platform {

struct NotificationSender::Core {
  // One notification on its way: the caller's texts, made safe when it is sent.
  struct Notice {
    std::string title;
    std::string body;
  };

  // Fixed once made.
  GObjectPtr<GDBusConnection> bus;
  NotificationIdentity identity;
  GVariantPtr icon_data;  // the "image-data" hint, made once

  // The worker's alone.
  guint watch_id = 0;
  bool owner_known = false;  // the name watch has reported at least once
  std::uint64_t owner_changes = 0;
  std::optional<BodyFormat> format;  // the current owner's answer, once it came
  bool asking = false;               // a GetCapabilities for the current owner is under way
  std::deque<Notice> waiting;        // notices that wait for that answer
};

namespace {

using Notice = NotificationSender::Core::Notice;

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";

constexpr gunichar kReplacement = 0xFFFD;

enum class Role { kTitle, kPlainBody, kMarkupBody };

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
  } else if (role == Role::kMarkupBody && c == '&') {
    out += "&amp;";
  } else if (role == Role::kMarkupBody && c == '<') {
    out += "&lt;";
  } else if (role == Role::kMarkupBody && c == '>') {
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

// Sends one notice as Notify, with the body in `format`. Without a callback GDBus sends the call
// flagged as expecting no reply and returns at once; the server's answer, or its absence, is
// nobody's concern. The bus may start a server that is installed for activation on demand.
void notify(const NotificationSender::Core& core, const Notice& notice, BodyFormat format) {
  const std::string summary = notification_title_text(notice.title);
  const std::string text = notification_body_text(notice.body, format);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const NotificationIdentity& identity = core.identity;
  if (!identity.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(identity.desktop_entry.c_str()));
  }
  if (core.icon_data) g_variant_builder_add(&hints, "{sv}", "image-data", core.icon_data.get());

  // The icon name is the application's identifier, which is also its installed icon's name; servers
  // that find no such icon use the image above.
  const gchar* const no_actions[] = {nullptr};
  GVariant* parameters =
      g_variant_new("(susss^asa{sv}i)", identity.app_name.c_str(), 0u, identity.desktop_entry.c_str(),
                    summary.c_str(), text.c_str(), no_actions, &hints, -1);
  g_dbus_connection_call(core.bus.get(), kServerName, kServerPath, kServerName, "Notify", parameters, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// The notices that waited for the answer go out in its format, in the order they came.
void send_waiting(NotificationSender::Core& core) {
  while (!core.waiting.empty()) {
    notify(core, core.waiting.front(), *core.format);
    core.waiting.pop_front();
  }
}

// A GetCapabilities under way, and the owner it was asked of (counted by owner changes).
struct Asking {
  std::shared_ptr<NotificationSender::Core> core;
  std::uint64_t owner_changes = 0;
};

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
  GErrorPtr error;
  GVariantPtr reply = GVariantPtr::adopt(
      g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(bus), result, error.out()));
  NotificationSender::Core& core = *asking->core;
  // The name has changed hands since: the new owner is asked on its own.
  if (asking->owner_changes != core.owner_changes) return;
  core.asking = false;
  std::vector<std::string> capabilities;
  if (reply) {
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) capabilities.emplace_back(name);
    g_variant_iter_free(names);
  }
  // No answer, or an error, counts as a server that shows plain text.
  core.format = body_format(capabilities);
  send_waiting(core);
}

// Asks the name's owner what it reads. Asked of the well-known name, so that a server installed for
// activation is started by the question, as it would be by a notification.
void ask_capabilities(const std::shared_ptr<NotificationSender::Core>& core) {
  core->asking = true;
  g_dbus_connection_call(core->bus.get(), kServerName, kServerPath, kServerName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         NotificationSender::kCapabilitiesTimeoutMs, nullptr, on_capabilities,
                         new Asking{core, core->owner_changes});
}

// The server's name has a new owner, or none ("").
void on_owner_changed(const std::shared_ptr<NotificationSender::Core>& core) {
  core->owner_known = true;
  ++core->owner_changes;
  core->format.reset();
  core->asking = false;
}

void on_server_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  const auto& core = *static_cast<std::shared_ptr<NotificationSender::Core>*>(data);
  on_owner_changed(core);
  ask_capabilities(core);
}

void on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
  const auto& core = *static_cast<std::shared_ptr<NotificationSender::Core>*>(data);
  on_owner_changed(core);
  // Nobody to ask. Notices that wait ask all the same, as the next notice would: the question may
  // start a server, and else comes back at once as an error (plain text, and the notices are lost).
  if (!core->waiting.empty()) ask_capabilities(core);
}

void delete_core_handle(gpointer data) {
  delete static_cast<std::shared_ptr<NotificationSender::Core>*>(data);
}

// A notice on the worker: out at once when the server's format is known, else it waits for it.
void hand_over(const std::shared_ptr<NotificationSender::Core>& core, Notice notice) {
  if (core->format) {
    notify(*core, notice, *core->format);
    return;
  }
  // A page that posts faster than the server answers loses what does not fit; the rest keep order.
  if (core->waiting.size() < NotificationSender::kMostWaiting) core->waiting.push_back(std::move(notice));
  // Until the watch has reported, its first report asks.
  if (core->owner_known && !core->asking) ask_capabilities(core);
}

}  // namespace

BodyFormat body_format(const std::vector<std::string>& capabilities) {
  const bool markup =
      std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
  return markup ? BodyFormat::kMarkup : BodyFormat::kPlainText;
}

std::string notification_title_text(std::string_view title) { return safe_text(title, Role::kTitle); }

std::string notification_body_text(std::string_view body, BodyFormat format) {
  return safe_text(body, format == BodyFormat::kMarkup ? Role::kMarkupBody : Role::kPlainBody);
}

NotificationSender::NotificationSender(GObjectPtr<GDBusConnection> bus, NotificationIdentity identity)
    : core_(std::make_shared<Core>()) {
  core_->bus = std::move(bus);
  core_->identity = std::move(identity);
  const auto& icon = core_->identity.icon;
  if (icon && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    core_->icon_data = icon_data_hint(*icon);
  }
  if (!core_->bus) return;
  // The watch reports on the worker's context, where it is made.
  AsyncRuntime::get().post([core = core_] {
    core->watch_id = g_bus_watch_name_on_connection(
        core->bus.get(), kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_appeared, on_server_vanished,
        new std::shared_ptr<Core>(core), delete_core_handle);
  });
}

NotificationSender::~NotificationSender() {
  if (!core_->bus) return;
  AsyncRuntime::get().post([core = core_] {
    if (core->watch_id != 0) g_bus_unwatch_name(std::exchange(core->watch_id, 0));
  });
}

void NotificationSender::send(std::string_view title, std::string_view body) const {
  if (!core_->bus) return;  // no session bus: the notification is lost, as any other failure
  AsyncRuntime::get().post([core = core_, notice = Notice{std::string(title), std::string(body)}]() mutable {
    hand_over(core, std::move(notice));
  });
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
