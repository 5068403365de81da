// Update checks: the page command, the tray's item and the background loop all run one check
// routine, which reports its outcome in dialogs and offers a restart into an installed update.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/task.h"
#include "platform/updater.h"
#include "shell/desktop_state.h"

namespace qm::shell {

inline constexpr std::string_view kUpdatesTitle = "Quillmarsh updates";
inline constexpr std::string_view kUpdateReadyTitle = "Update ready";
inline constexpr std::string_view kUpdatesNotSetUp = "Updates are not set up in this build of Quillmarsh.";
inline constexpr std::string_view kCheckFailed =
    "Could not check for updates. Check the internet connection and try again.";
inline constexpr std::string_view kInstallFailed = "The update could not be installed. Try again later.";
inline constexpr std::string_view kRestartNow = "Restart now";
inline constexpr std::string_view kLater = "Later";

// "Quillmarsh {} is the latest version." with the running version.
std::string latest_version_text(std::string_view version);
// The restart prompt's text with the installed update's version.
std::string update_ready_text(std::string_view version);

// What an update check needs from the application. The application's own is `app_update_host`;
// tests give their own.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual DesktopState& desktop_state() = 0;
  // The running version as text.
  virtual std::string app_version() = 0;
  virtual Result<std::unique_ptr<platform::Updater>> create_updater() = 0;
  // Posts an information message; returns at once.
  virtual void post_message(std::string title, std::string text) = 0;
  // Posts a question; returns at once. `on_answer` runs later, once, on the dialog's own thread.
  virtual void post_question(platform::QuestionDialog question, std::function<void(bool)> on_answer) = 0;
  // Ends this process and starts the program again.
  virtual void restart() = 0;
  // Completes after `duration`, on the async runtime.
  virtual platform::Completion<> sleep(std::chrono::seconds duration) = 0;
};

// The application's own host: its managed DesktopState, its version, its updater and dialog
// services, its restart and the async runtime's timer.
std::shared_ptr<UpdateHost> app_update_host(const platform::App& app);

// Shows `text` under "Quillmarsh updates" when the check is interactive; a background check stays silent.
void show_update_message(bool interactive, UpdateHost& host, std::string_view text);

// The answer to the restart prompt: accepting sets `quitting` first, so that the close and exit
// guards let the shutdown through, and then restarts. Declining does nothing.
void on_restart_prompt_answer(UpdateHost& host, bool accepted);

// One check: create an updater, check, download and install, and report. Posts at most one dialog.
// `host` is shared with the restart prompt's answer, which outlives the check.
platform::Task<> run_update_check(std::shared_ptr<UpdateHost> host, bool interactive);
platform::Task<> run_update_check(platform::App app, bool interactive);

// Checks 20 s after it starts and then 21600 s after each check ended or was skipped, skipping while
// an installed update waits for a restart. Never ends.
platform::Task<> background_update_loop(std::shared_ptr<UpdateHost> host, std::chrono::seconds first_wait);
platform::Task<> background_update_loop(platform::App app);

// The tray item's task: an interactive check started on the async runtime; nobody waits for it.
void tray_update_task(const platform::App& app);

// The page command: an interactive check on the async runtime, answered with null when it has ended,
// whatever the outcome.
void check_for_updates(const platform::App& app, platform::PageCommandResponder responder);

}  // namespace qm::shell
