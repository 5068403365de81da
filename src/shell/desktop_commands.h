// The page commands through which the web app reaches the desktop outside its page: `ring`,
// `notify`, `set_unread`, `app_info` and `open_external`. Each acts on the window "main", looked up
// by its label (not on the calling window), and on the tray icon "tray".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "platform/opener.h"

namespace qm::shell {

// Notification titles keep their first 120 characters, bodies their first 240.
inline constexpr std::size_t kNotificationTitleLimit = 120;
inline constexpr std::size_t kNotificationBodyLimit = 240;
inline constexpr std::string_view kRingBody = "Answer in Quillmarsh.";
inline constexpr std::uint32_t kUnreadCap = 9999;

inline constexpr std::string_view kNotALink = "Not a link.";
inline constexpr std::string_view kNotAnOutsideLink = "Only web and email links open outside the app.";

// The operations on the main window that these commands use. Each answers success (with a value for
// the queries) or a failure; the commands drop every failure and go on.
class MainWindowOperations {
 public:
  virtual ~MainWindowOperations() = default;

  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  // The window's urgency hint; it never takes the focus.
  virtual Status request_user_attention() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  // The launcher badge: a count, or nothing to clear it.
  virtual Status set_badge_count(std::optional<std::uint32_t> count) = 0;
};

class TrayIconOperations {
 public:
  virtual ~TrayIconOperations() = default;
  virtual Status set_tooltip(std::string_view text) = 0;
};

// What the commands reach through the application handle.
class DesktopOperations {
 public:
  virtual ~DesktopOperations() = default;

  // The window "main", or null when there is none.
  virtual std::unique_ptr<MainWindowOperations> main_window() = 0;
  // The tray icon "tray", or null when there is none.
  virtual std::unique_ptr<TrayIconOperations> tray() = 0;
  // Hands a notification to the desktop and returns at once; failures are lost.
  virtual void post_notification(std::string_view title, std::string_view body) = 0;
  // Whether the start-at-sign-in entry exists.
  virtual Result<bool> autostart_enabled() = 0;
  // The application's version as text ("1.0.2").
  virtual std::string version() = 0;
  virtual platform::LinkOpener& link_opener() = 0;
};

// The first `limit` characters (Unicode scalar values) of `text`, with nothing added. A text of
// `limit` characters or fewer comes back unchanged. The cut never falls inside a UTF-8 sequence:
// continuation bytes stay with the byte that starts their character.
std::string cut_characters(std::string_view text, std::size_t limit);

// The tray tooltip for an unread count: "Quillmarsh" for 0, else "Quillmarsh — {n} unread" with the
// count capped at 9999.
std::string unread_tooltip(std::uint32_t count);

// The answer of `app_info`: {"version":…,"os":"linux","autostart":…} as compact JSON, in this order.
std::string app_info_json(std::string_view version, bool autostart);

// The link `open_external` hands on: `text` parsed as an absolute URL whose scheme is http, https or
// mailto; else the error "Not a link." (no parse) or "Only web and email links open outside the app.".
Result<Url> outside_link(std::string_view text);

// Shows and restores the main window, asks for the user's attention without taking the focus, and
// posts the notification "{title}" / "Answer in Quillmarsh.", also when there is no window.
void ring(DesktopOperations& desktop, std::string_view title);

// Posts the notification unless the main window is visible and focused; `force` true posts anyway.
// A missing body is the empty text.
void notify(DesktopOperations& desktop, std::string_view title, const std::optional<std::string>& body,
            std::optional<bool> force);

// The unread count in the tray tooltip and on the launcher badge (0 clears the badge).
void set_unread(DesktopOperations& desktop, std::uint32_t count);

// The `app_info` answer; a failed autostart query reads as false.
std::string app_info(DesktopOperations& desktop);

// Hands a web or mail link to the desktop's default handler in its parsed form (a failure to open is
// dropped); anything else is one of the two errors of `outside_link` and opens nothing.
Status open_external(DesktopOperations& desktop, std::string_view url);

}  // namespace qm::shell
