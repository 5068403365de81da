// The shell's one page-command handler: it recognises the page commands by name, takes each one's
// implicit input, decodes its arguments, runs it and answers the call exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/application.h"
#include "platform/page_command.h"
#include "platform/window.h"
#include "shell/desktop_commands.h"
#include "shell/window_commands.h"

namespace qm::shell {

enum class PageCommand {
  kRing,
  kNotify,
  kAppInfo,
  kSetUnread,
  kWindowClose,
  kWindowFrame,
  kOpenExternal,
  kWindowMinimize,
  kCheckForUpdates,
  kWindowStartDrag,
  kBeginBrowserSignIn,
  kWindowToggleMaximize,
};

// The command whose name is exactly `name` (byte for byte: no case folding, trimming or prefixes).
std::optional<PageCommand> match_command(std::string_view name);

// A call's arguments, its answer and its one-shot answer channel are the bridge's own: the dispatcher
// answers through the very responder the bridge handed over, so a call that a task keeps and drops
// unanswered still settles.
using RawBytes = platform::PageCommandBytes;
using CommandArguments = platform::PageCommandArguments;
using CommandAnswer = platform::PageCommandAnswer;
using Responder = platform::PageCommandResponder;

// The window that holds the calling webview, with the window operations of the window commands.
class CallingWindow : public WindowOperations {
 public:
  virtual std::string window_label() const = 0;
  // The labels of every webview in the window, the calling one included.
  virtual std::vector<std::string> webview_labels() const = 0;
};

// The calling window over a window of the application.
std::shared_ptr<CallingWindow> calling_window(platform::Window window);

// A window counts as a webview window only when it holds webviews and each bears the window's own label.
bool is_webview_window(std::string_view window_label, const std::vector<std::string>& webview_labels);

// The answer to a window command whose calling window is not a webview window.
inline constexpr std::string_view kNotWebviewWindowError = "the calling webview is not a webview window";

// One page-command call as the bridge hands it over.
struct CommandCall {
  std::string name;
  CommandArguments arguments;
  Responder responder;
  // The window holding the calling webview; null when the webview has none.
  std::shared_ptr<CallingWindow> window;
  // The running application; absent only in calls made up by tests.
  std::optional<platform::App> app;
  // What the commands reach through the application handle. Every call from a webview has it; a
  // call without it that names one of these commands is a programming error.
  std::shared_ptr<DesktopOperations> desktop;
};

// Runs one permitted call. Returns true when the name matched a command that has an arm here: the call
// has then been answered, or handed to a task that will answer it, and the caller only releases it.
// Returns false, with the call untouched and unanswered, when the name matched none; the bridge then
// answers "Command {} not found".
bool dispatch_command(CommandCall&& call);

// The argument readers. Each takes the argument under `key` (a member of the arguments object) and
// answers its value or the argument error "invalid args `{key}` for command `{command}`: {reason}".
// Raw bytes fail every read; a JSON value that is not an object has no members.
Result<std::string> read_text_arg(std::string_view command, const CommandArguments& arguments,
                                  std::string_view key);
// An absent member or null gives nothing.
Result<std::optional<std::string>> read_optional_text_arg(std::string_view command,
                                                          const CommandArguments& arguments,
                                                          std::string_view key);
// An absent member or null gives nothing; a string, even "true", fails.
Result<std::optional<bool>> read_optional_bool_arg(std::string_view command,
                                                   const CommandArguments& arguments, std::string_view key);
// An integer from 0 to 4294967295, written without fraction or exponent.
Result<std::uint32_t> read_u32_arg(std::string_view command, const CommandArguments& arguments,
                                   std::string_view key);

}  // namespace qm::shell
