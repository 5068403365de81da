// Desktop notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus).
//
// Sending never makes the caller wait: the notification is handed to the async runtime's worker,
// which sends Notify without asking for a reply, so a missing, slow or broken server, or no session
// bus at all, costs the caller nothing and loses the notification.
//
// Whether the body goes out as markup or as plain text is the server's choice: the worker asks it
// for its capabilities (GetCapabilities) when its name gets an owner, and again whenever the owner
// changes, and escapes bodies only for a server that lists "body-markup". A server that does not
// answer, or answers with an error, shows plain text.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/context.h"
#include "platform/gobject_ptr.h"
#include "platform/services.h"

namespace qm::platform {

// How a server reads a notification's body.
enum class BodyFormat { kPlainText, kMarkup };

// The format a server's GetCapabilities answer asks for: markup only when it lists "body-markup".
BodyFormat body_format(const std::vector<std::string>& capabilities);

// The title as a server may show it: valid UTF-8 on one line. Bytes that are not UTF-8 and
// noncharacters become U+FFFD; line breaks and tabs become spaces; other control characters (NUL
// included) are left out. No markup escaping: servers show the title as plain text.
std::string notification_title_text(std::string_view title);

// The body as the server should show it: valid UTF-8 as for the title, but line breaks and tabs are
// kept (a carriage return is left out). For a server that reads markup, "&", "<" and ">" are written
// as entities so that it shows the characters the caller gave instead of interpreting them; a plain
// text server gets them as they are.
std::string notification_body_text(std::string_view body, BodyFormat format);

// What the server is told about the application besides each notification's texts.
struct NotificationIdentity {
  std::string app_name;       // "Quillmarsh"
  std::string desktop_entry;  // the desktop file's id without ".desktop"
  std::optional<config::RgbaImage> icon;
};

// Sends notifications over one bus connection. Thread-safe: `send` only hands the notification to
// the async runtime's worker, which keeps everything the sender learns about the server.
class NotificationSender {
 public:
  // `bus` may be empty (no session bus): then every notification is dropped. Starts watching the
  // server's name on the worker.
  NotificationSender(GObjectPtr<GDBusConnection> bus, NotificationIdentity identity);
  // Stops watching; what was handed over before is still sent.
  ~NotificationSender();
  NotificationSender(const NotificationSender&) = delete;
  NotificationSender& operator=(const NotificationSender&) = delete;

  // Hands Notify(app name, 0, icon name, title, body, no actions, hints, default timeout) to the
  // worker and returns. The title and body pass through the two functions above first, the body in
  // the current server's format. Until the server has answered what it reads (at most
  // kCapabilitiesTimeoutMs after it was asked), notifications wait on the worker, up to
  // kMostWaiting of them (later ones are lost), and then go out in the answer's format, in the
  // order they came.
  void send(std::string_view title, std::string_view body) const;

  static constexpr int kCapabilitiesTimeoutMs = 10000;
  static constexpr std::size_t kMostWaiting = 64;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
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
