#include "shell/desktop_commands.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "shell/navigation_policy.h"

namespace qm::shell {
namespace {

// UTF-8 continuation bytes (10xxxxxx) belong to the character before them.
bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whether the notification would tell the user nothing new: they are looking at the window.
bool user_is_looking(DesktopOperations& desktop) {
  std::unique_ptr<MainWindowOperations> window = desktop.main_window();
  if (!window) return false;
  // A failed query (dropped) counts as not visible, or not focused.
  return window->is_visible().value_or(false) && window->is_focused().value_or(false);
}

}  // namespace

std::string cut_characters(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    if (characters == limit) return std::string(text.substr(0, i));
    ++characters;
  }
  return std::string(text);
}

std::string unread_tooltip(std::uint32_t count) {
  if (count == 0) return "Quillmarsh";
  return "Quillmarsh \u2014 " + std::to_string(std::min(count, kUnreadCap)) + " unread";
}

std::string app_info_json(std::string_view version, bool autostart) {
  nlohmann::ordered_json info;
  info["version"] = std::string(version);
  info["os"] = "linux";
  info["autostart"] = autostart;
  return json::dump(info);
}

Result<Url> outside_link(std::string_view text) {
  Result<Url> url = Url::parse(text);
  if (!url.ok()) return Error{std::string(kNotALink)};
  // The parser has put the scheme in lower case.
  const std::string_view scheme = url->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return Error{std::string(kNotAnOutsideLink)};
  return url;
}

void ring(DesktopOperations& desktop, std::string_view title) {
  const std::string cut_title = cut_characters(title, kNotificationTitleLimit);
  if (std::unique_ptr<MainWindowOperations> window = desktop.main_window()) {
    // Each failure is dropped and the next step still runs. The focus is left where it is.
    drop_failure(window->unminimize());
    drop_failure(window->show());
    drop_failure(window->request_user_attention());
  }
  desktop.post_notification(cut_title, kRingBody);
}

void notify(DesktopOperations& desktop, std::string_view title, const std::optional<std::string>& body,
            std::optional<bool> force) {
  if (user_is_looking(desktop) && !force.value_or(false)) return;
  desktop.post_notification(cut_characters(title, kNotificationTitleLimit),
                            cut_characters(body.value_or(std::string()), kNotificationBodyLimit));
}

void set_unread(DesktopOperations& desktop, std::uint32_t count) {
  if (std::unique_ptr<TrayIconOperations> tray = desktop.tray()) {
    drop_failure(tray->set_tooltip(unread_tooltip(count)));
  }
  if (std::unique_ptr<MainWindowOperations> window = desktop.main_window()) {
    drop_failure(window->set_badge_count(
        count == 0 ? std::nullopt : std::optional<std::uint32_t>(std::min(count, kUnreadCap))));
  }
}

std::string app_info(DesktopOperations& desktop) {
  // A failed query is dropped and reads as false.
  return app_info_json(desktop.version(), desktop.autostart_enabled().value_or(false));
}

Status open_external(DesktopOperations& desktop, std::string_view url) {
  Result<Url> link = outside_link(url);
  if (!link.ok()) return link.error();
  // What reaches the handler is the URL as the parser writes it, not the page's text.
  open_outside(*link, desktop.link_opener());
  return {};
}

}  // namespace qm::shell
