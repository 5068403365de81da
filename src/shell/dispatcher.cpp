#include "shell/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/digest.h"
#include "base/fatal.h"
#include "base/json.h"
#include "platform/opener.h"
#include "shell/desktop_state.h"
#include "shell/navigation_policy.h"
#include "shell/sign_in.h"
#include "shell/updates.h"

namespace qm::shell {
namespace {

struct NamedCommand {
  std::string_view name;
  PageCommand command;
};

// Every command name, by length and, within one length, in the order the names are compared. A name
// is only ever compared with the names of its own length.
constexpr std::array<NamedCommand, 12> kCommandNames = {{
    {"ring", PageCommand::kRing},
    {"notify", PageCommand::kNotify},
    {"app_info", PageCommand::kAppInfo},
    {"set_unread", PageCommand::kSetUnread},
    {"window_close", PageCommand::kWindowClose},
    {"window_frame", PageCommand::kWindowFrame},
    {"open_external", PageCommand::kOpenExternal},
    {"window_minimize", PageCommand::kWindowMinimize},
    {"check_for_updates", PageCommand::kCheckForUpdates},
    {"window_start_drag", PageCommand::kWindowStartDrag},
    {"begin_browser_sign_in", PageCommand::kBeginBrowserSignIn},
    {"window_toggle_maximize", PageCommand::kWindowToggleMaximize},
}};

Error argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason)};
}

// Where an argument's value comes from: the member under its key, or nothing when it is absent.
// Raw bytes carry no members at all, so every read of them fails.
Result<const nlohmann::json*> find_member(std::string_view command, const CommandArguments& arguments,
                                          std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&arguments);
  if (json == nullptr) {
    return argument_error(command, key,
                          "command " + std::string(command) + " expected a value for key " +
                              std::string(key) + " but the IPC call used a bytes payload");
  }
  if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto member = json->find(std::string(key));
  if (member == json->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*member;
}

Error missing_key(std::string_view command, std::string_view key) {
  return argument_error(command, key,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

// Reads a present member with one of the JSON readers, turning its reason into the argument error.
template <class T>
Result<T> read_member(std::string_view command, std::string_view key, Result<T> read) {
  if (!read.ok()) return argument_error(command, key, read.error().message);
  return std::move(read).value();
}

class PlatformCallingWindow final : public CallingWindow {
 public:
  explicit PlatformCallingWindow(platform::Window window) : window_(std::move(window)) {}

  std::string window_label() const override { return window_.label(); }
  // The application's windows each hold the one webview they were built with.
  std::vector<std::string> webview_labels() const override { return {window_.webview().label()}; }

  Result<bool> is_maximized() override { return window_.is_maximized(); }
  Result<bool> is_fullscreen() override { return window_.is_fullscreen(); }
  Status minimize() override { return window_.minimize(); }
  Status maximize() override { return window_.maximize(); }
  Status unmaximize() override { return window_.unmaximize(); }
  Status start_dragging() override { return window_.start_dragging(); }
  Status request_close() override { return window_.close(); }

 private:
  platform::Window window_;
};

// Runs one window command and gives its answer as compact JSON. The window commands take no arguments
// and ignore any the page sent.
std::string run_window_command(PageCommand command, WindowOperations& window) {
  switch (command) {
    case PageCommand::kWindowFrame:
      return window_frame(window);
    case PageCommand::kWindowToggleMaximize:
      return window_toggle_maximize(window) ? "true" : "false";
    case PageCommand::kWindowClose:
      window_close(window);
      break;
    case PageCommand::kWindowMinimize:
      window_minimize(window);
      break;
    case PageCommand::kWindowStartDrag:
      window_start_drag(window);
      break;
    default:
      break;  // not a window command: dispatch_command never passes one here
  }
  return "null";
}

// The window commands act on the calling window, and only when it is a webview window.
void answer_window_command(CommandCall& call, PageCommand command) {
  if (!call.window || !is_webview_window(call.window->window_label(), call.window->webview_labels())) {
    call.responder.answer_error(std::string(kNotWebviewWindowError));
    return;
  }
  call.responder.answer_value(run_window_command(command, *call.window));
}

// The browser sign-in keeps its verifier in the application's DesktopState and opens the browser
// through the desktop's own handler.
void answer_begin_browser_sign_in(CommandCall& call) {
  if (!call.app) {
    call.responder.answer_error("the command has no application to act for");
    return;
  }
  platform::SystemLinkOpener opener;
  call.responder.answer(begin_browser_sign_in(
      call.arguments, call.app->state<DesktopState>().pending_verifier, opener, random_bytes, app_url()));
}

// Decodes the arguments of one of the commands that act through the application handle, in the order
// of the command table, runs it and answers. The first argument that fails is answered as the
// argument error, and nothing of the command runs.
void answer_desktop_command(CommandCall& call, PageCommand command) {
  // Every call the bridge hands over comes from a webview, and so with its application.
  if (!call.desktop) qm::fatal("a page command came without its application");
  const std::string& name = call.name;
  DesktopOperations& desktop = *call.desktop;
  switch (command) {
    case PageCommand::kRing: {
      Result<std::string> title = read_text_arg(name, call.arguments, "title");
      if (!title.ok()) return call.responder.answer_error(title.error().message);
      ring(desktop, *title);
      return call.responder.answer_value("null");
    }
    case PageCommand::kNotify: {
      Result<std::string> title = read_text_arg(name, call.arguments, "title");
      if (!title.ok()) return call.responder.answer_error(title.error().message);
      Result<std::optional<std::string>> body = read_optional_text_arg(name, call.arguments, "body");
      if (!body.ok()) return call.responder.answer_error(body.error().message);
      Result<std::optional<bool>> force = read_optional_bool_arg(name, call.arguments, "force");
      if (!force.ok()) return call.responder.answer_error(force.error().message);
      notify(desktop, *title, *body, *force);
      return call.responder.answer_value("null");
    }
    case PageCommand::kSetUnread: {
      Result<std::uint32_t> count = read_u32_arg(name, call.arguments, "count");
      if (!count.ok()) return call.responder.answer_error(count.error().message);
      set_unread(desktop, *count);
      return call.responder.answer_value("null");
    }
    case PageCommand::kAppInfo:
      return call.responder.answer_value(app_info(desktop));
    case PageCommand::kOpenExternal: {
      Result<std::string> url = read_text_arg(name, call.arguments, "url");
      if (!url.ok()) return call.responder.answer_error(url.error().message);
      Status opened = open_external(desktop, *url);
      if (!opened.ok()) return call.responder.answer_error(opened.error().message);
      return call.responder.answer_value("null");
    }
    default:
      break;  // not one of these commands: dispatch_command never passes one here
  }
}

}  // namespace

std::optional<PageCommand> match_command(std::string_view name) {
  for (const NamedCommand& candidate : kCommandNames) {
    if (candidate.name.size() == name.size() && candidate.name == name) return candidate.command;
  }
  return std::nullopt;
}

std::shared_ptr<CallingWindow> calling_window(platform::Window window) {
  return std::make_shared<PlatformCallingWindow>(std::move(window));
}

bool is_webview_window(std::string_view window_label, const std::vector<std::string>& webview_labels) {
  return !webview_labels.empty() &&
         std::all_of(webview_labels.begin(), webview_labels.end(),
                     [&](const std::string& label) { return label == window_label; });
}

bool dispatch_command(CommandCall&& call) {
  const std::optional<PageCommand> command = match_command(call.name);
  if (!command) return false;
  switch (*command) {
    case PageCommand::kWindowClose:
    case PageCommand::kWindowFrame:
    case PageCommand::kWindowMinimize:
    case PageCommand::kWindowStartDrag:
    case PageCommand::kWindowToggleMaximize:
      answer_window_command(call, *command);
      return true;
    case PageCommand::kBeginBrowserSignIn:
      answer_begin_browser_sign_in(call);
      return true;
    case PageCommand::kCheckForUpdates:
      // The one asynchronous command: the check runs on the async runtime, which answers the call.
      if (!call.app) {
        call.responder.answer_error("check_for_updates needs the calling application");
        return true;
      }
      check_for_updates(*call.app, std::move(call.responder));
      return true;
    case PageCommand::kRing:
    case PageCommand::kNotify:
    case PageCommand::kAppInfo:
    case PageCommand::kSetUnread:
    case PageCommand::kOpenExternal:
      answer_desktop_command(call, *command);
      return true;
  }
  return false;
}

Result<std::string> read_text_arg(std::string_view command, const CommandArguments& arguments,
                                  std::string_view key) {
  Result<const nlohmann::json*> member = find_member(command, arguments, key);
  if (!member.ok()) return member.error();
  if (*member == nullptr) return missing_key(command, key);
  return read_member(command, key, json::read_string(**member));
}

Result<std::optional<std::string>> read_optional_text_arg(std::string_view command,
                                                          const CommandArguments& arguments,
                                                          std::string_view key) {
  Result<const nlohmann::json*> member = find_member(command, arguments, key);
  if (!member.ok()) return member.error();
  if (*member == nullptr) return std::optional<std::string>();
  return read_member(command, key, json::read_optional_string(**member));
}

Result<std::optional<bool>> read_optional_bool_arg(std::string_view command,
                                                   const CommandArguments& arguments, std::string_view key) {
  Result<const nlohmann::json*> member = find_member(command, arguments, key);
  if (!member.ok()) return member.error();
  if (*member == nullptr) return std::optional<bool>();
  return read_member(command, key, json::read_optional_bool(**member));
}

Result<std::uint32_t> read_u32_arg(std::string_view command, const CommandArguments& arguments,
                                   std::string_view key) {
  Result<const nlohmann::json*> member = find_member(command, arguments, key);
  if (!member.ok()) return member.error();
  if (*member == nullptr) return missing_key(command, key);
  return read_member(command, key, json::read_u32(**member));
}

}  // namespace qm::shell
