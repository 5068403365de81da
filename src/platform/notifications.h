// Desktop notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus).
//
// Sending never waits: the Notify call goes out without asking for a reply, so a missing, slow or
// broken server, or no session bus at all, costs the caller nothing and loses the notification.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "config/context.h"
#include "platform/gobject_ptr.h"
#include "platform/services.h"

namespace qm::platform {

// The title as a server may show it: valid UTF-8 on one line. Bytes that are not UTF-8 and
// noncharacters become U+FFFD; line breaks and tabs become spaces; other control characters (NUL
// included) are left out. No markup escaping: servers show the title as plain text.
std::string notification_title_text(std::string_view title);

// The body as plain text for a server that may read it as markup: valid UTF-8 as for the title, but
// line breaks and tabs are kept (a carriage return is left out), and "&", "<" and ">" are written as
// entities so that the server shows the characters the caller gave instead of interpreting them.
std::string notification_body_text(std::string_view body);

// What the server is told about the application besides each notification's texts.
struct NotificationIdentity {
  std::string app_name;       // "Quillmarsh"
  std::string desktop_entry;  // the desktop file's id without ".desktop"
  std::optional<config::RgbaImage> icon;
};

// Sends notifications over one bus connection. Thread-safe: the connection is GDBus's, and the
// sender changes nothing after it is made.
class NotificationSender {
 public:
  // `bus` may be empty (no session bus): then every notification is dropped.
  NotificationSender(GObjectPtr<GDBusConnection> bus, NotificationIdentity identity);

  // Hands Notify(app name, 0, icon name, title, body, no actions, hints, default timeout) to the bus
  // and returns. The title and body pass through the two functions above first.
  void send(std::string_view title, std::string_view body) const;

 private:
  GObjectPtr<GDBusConnection> bus_;
  NotificationIdentity identity_;
  GVariantPtr icon_data_;  // the "image-data" hint, made once
};

// The notification service: connects to the session bus while the application is built and sends
// on it for the life of the process. `show` may be called from any thread.
class NotificationService final : public Service {
 public:
  std::string_view name() const override { return "notification"; }
  Status initialize(App& app, const config::Context& context) override;

  // Shows a notification; returns at once and drops every failure.
  void show(std::string_view title, std::string_view body) const;

 private:
  std::optional<NotificationSender> sender_;
};

}  // namespace qm::platform
