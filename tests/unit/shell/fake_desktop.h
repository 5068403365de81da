// The application's desktop without a display: one log of every operation, in order, queries that
// answer what the test set, operations that can be made to fail, and a main window and tray icon
// that may be missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opener.h"
#include "shell/desktop_commands.h"

namespace qm::shell::testing {

struct Notification {
  std::string title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

class FakeDesktop final : public DesktopOperations {
 public:
  bool has_window = true;
  bool has_tray = true;
  bool visible = true;
  bool focused = true;
  bool autostart = false;
  // Names of the operations that fail ("is_visible", "set_tooltip", "autostart_enabled", …).
  std::set<std::string> failing;

  std::vector<std::string> log;
  std::vector<Notification> notifications;
  std::vector<std::string> opened;

  std::unique_ptr<MainWindowOperations> main_window() override {
    if (!has_window) return nullptr;
    return std::make_unique<Window>(*this);
  }
  std::unique_ptr<TrayIconOperations> tray() override {
    if (!has_tray) return nullptr;
    return std::make_unique<Tray>(*this);
  }
  void post_notification(std::string_view title, std::string_view body) override {
    log.push_back("post_notification");
    notifications.push_back({std::string(title), std::string(body)});
  }
  Result<bool> autostart_enabled() override { return query("autostart_enabled", autostart); }
  std::string version() override { return "1.0.2"; }
  platform::LinkOpener& link_opener() override { return opener_; }

 private:
  Result<bool> query(const std::string& name, bool value) {
    log.push_back(name);
    if (failing.contains(name)) return Error{name + " failed"};
    return value;
  }
  // Logged as "<name> <detail>"; fails by name alone.
  Status act(const std::string& name, const std::string& detail = "") {
    log.push_back(detail.empty() ? name : name + " " + detail);
    if (failing.contains(name)) return Error{name + " failed"};
    return {};
  }

  class Window final : public MainWindowOperations {
   public:
    explicit Window(FakeDesktop& desktop) : desktop_(desktop) {}
    Status unminimize() override { return desktop_.act("unminimize"); }
    Status show() override { return desktop_.act("show"); }
    Status request_user_attention() override { return desktop_.act("request_user_attention"); }
    Result<bool> is_visible() override { return desktop_.query("is_visible", desktop_.visible); }
    Result<bool> is_focused() override { return desktop_.query("is_focused", desktop_.focused); }
    Status set_badge_count(std::optional<std::uint32_t> count) override {
      return desktop_.act("set_badge_count", count ? std::to_string(*count) : std::string("none"));
    }

   private:
    FakeDesktop& desktop_;
  };

  class Tray final : public TrayIconOperations {
   public:
    explicit Tray(FakeDesktop& desktop) : desktop_(desktop) {}
    Status set_tooltip(std::string_view text) override {
      return desktop_.act("set_tooltip", std::string(text));
    }

   private:
    FakeDesktop& desktop_;
  };

  class Opener final : public platform::LinkOpener {
   public:
    explicit Opener(FakeDesktop& desktop) : desktop_(desktop) {}
    Status open_url(std::string_view url) override {
      desktop_.opened.emplace_back(url);
      return desktop_.act("open_url");
    }

   private:
    FakeDesktop& desktop_;
  };

  Opener opener_{*this};
};

}  // namespace qm::shell::testing
