/*
 * Runs update checks through the UpdateHost interface, so one coroutine serves the tray item, the
 * page command and the background loop, with AppUpdateHost as the implementation over the App's
 * services. run_update_check goes from creating an updater to checking, installing and asking
 * about a restart, sending each outcome through show_update_message, which stays silent for
 * background checks. DesktopState's update_installed flag is set after a successful install and
 * read by the background loop; quitting is set just before a restart. The host is held by
 * shared_ptr so the restart prompt's callback can keep it alive.
 */
#include "shell/updates.h"

#include <utility>

#include "config/build_settings.h"
#include "platform/async_runtime.h"

namespace qm::shell {
namespace {

// Six hours between background checks.
constexpr std::chrono::seconds kCheckPeriod{21600};

// Example: ("Quillmarsh ", "1.2.0", " is the latest version.") gives "Quillmarsh 1.2.0 is the
// latest version.".
std::string with_version(std::string_view before, std::string_view version, std::string_view after) {
  std::string text(before);
  text += version;
  text += after;
  return text;
}

// Every call goes through its own copy of the App handle to the App's state, context or services.
class AppUpdateHost final : public UpdateHost {
 public:
  explicit AppUpdateHost(platform::App app) : app_(std::move(app)) {}

  DesktopState& desktop_state() override { return app_.state<DesktopState>(); }
  std::string app_version() override { return app_.context().package_identity.version.to_string(); }

  Result<std::unique_ptr<platform::Updater>> create_updater() override {
    platform::UpdaterService* service = app_.service<platform::UpdaterService>();
    // run_update_check turns this error into the kUpdatesNotSetUp message.
    if (service == nullptr) return Error{"no updater service is registered"};
    return service->create();
  }

  // Without a dialog service there is nowhere to show a dialog; it is dropped like one that could not
  // be handed to the main thread.
  void post_message(std::string title, std::string text) override {
    if (platform::DialogService* dialogs = app_.service<platform::DialogService>()) {
      dialogs->message(std::move(title), std::move(text));
    }
  }
  void post_question(platform::QuestionDialog question, std::function<void(bool)> on_answer) override {
    if (platform::DialogService* dialogs = app_.service<platform::DialogService>()) {
      dialogs->question(std::move(question), std::move(on_answer));
    }
  }

  // Used only after the restart prompt is accepted, once quitting is set.
  void restart() override { app_.restart(); }

  platform::Completion<> sleep(std::chrono::seconds duration) override {
    return platform::AsyncRuntime::get().sleep(duration);
  }

 private:
  platform::App app_;
};

}  // namespace

std::string latest_version_text(std::string_view version) {
  return with_version("Quillmarsh ", version, " is the latest version.");
}

std::string update_ready_text(std::string_view version) {
  return with_version("Quillmarsh ", version,
                      " is installed. Restart now to use it? Anything typed but not sent is kept by the web "
                      "app's own drafts only.");
}

// Each call makes a new host holding a copy of the App.
std::shared_ptr<UpdateHost> app_update_host(const platform::App& app) {
  return std::make_shared<AppUpdateHost>(app);
}

void show_update_message(bool interactive, UpdateHost& host, std::string_view text) {
  if (!interactive) return;
  host.post_message(std::string(kUpdatesTitle), std::string(text));
}

// quitting is set before restart is called so that the shutdown that restart brings is not held
// back by the close and exit guards.
void on_restart_prompt_answer(UpdateHost& host, bool accepted) {
  if (!accepted) return;  // the update takes effect at the next start
  (void)host.desktop_state().quitting.exchange(true, std::memory_order_seq_cst);
  host.restart();
}

// Each failing step ends the check with its own message: no updater gives kUpdatesNotSetUp, a
// failed check gives kCheckFailed, no offer gives the latest-version text, a failed install gives
// kInstallFailed.
platform::Task<> run_update_check(std::shared_ptr<UpdateHost> host, bool interactive) {
  Result<std::unique_ptr<platform::Updater>> updater = host->create_updater();
  if (!updater.ok()) {
    show_update_message(interactive, *host, kUpdatesNotSetUp);
    co_return;
  }
  // Failures only choose the message; nothing of them is kept.
  Result<std::optional<platform::UpdateOffer>> checked = co_await (*updater)->check();
  if (!checked.ok()) {
    show_update_message(interactive, *host, kCheckFailed);
    co_return;
  }
  if (!*checked) {
    show_update_message(interactive, *host, latest_version_text(host->app_version()));
    co_return;
  }
  // The version text is copied out before the offer is handed to download_and_install; it is what
  // the restart prompt names.
  const std::string version = (*checked)->version_text;
  Status installed = co_await (*updater)->download_and_install(**checked);
  if (!installed.ok()) {
    show_update_message(interactive, *host, kInstallFailed);
    co_return;
  }
  (void)host->desktop_state().update_installed.exchange(true, std::memory_order_seq_cst);
  // The prompt follows every check that installed, background ones included.
  host->post_question(platform::QuestionDialog{std::string(kUpdateReadyTitle), update_ready_text(version),
                                               std::string(kRestartNow), std::string(kLater)},
                      [host](bool accepted) { on_restart_prompt_answer(*host, accepted); });
}

// The App overload builds the application's own host for this one check.
platform::Task<> run_update_check(platform::App app, bool interactive) {
  co_await run_update_check(app_update_host(app), interactive);
}

// The period is counted from the end of each check or skip, so a slow check pushes the next one
// back.
platform::Task<> background_update_loop(std::shared_ptr<UpdateHost> host, std::chrono::seconds first_wait) {
  co_await host->sleep(first_wait);
  while (true) {
    // An installed update waits for a restart: checking again would only install it again.
    if (!host->desktop_state().update_installed.load()) co_await run_update_check(host, false);
    co_await host->sleep(kCheckPeriod);
  }
}

platform::Task<> background_update_loop(platform::App app) {
  // The first wait comes from the build settings.
  co_await background_update_loop(app_update_host(app),
                                  std::chrono::seconds(config::FIRST_UPDATE_CHECK_SECONDS));
}

// The task is spawned and not kept; its messages are interactive.
void tray_update_task(const platform::App& app) {
  platform::AsyncRuntime::get().spawn(run_update_check(app, true));
}

namespace {
// The responder lives in the coroutine frame and answers "null" once the check has ended, whatever
// its outcome.
platform::Task<> check_and_answer(platform::App app, platform::PageCommandResponder responder) {
  co_await run_update_check(std::move(app), true);
  responder.answer_value("null");
}
}  // namespace

void check_for_updates(const platform::App& app, platform::PageCommandResponder responder) {
  platform::AsyncRuntime::get().spawn(check_and_answer(app, std::move(responder)));
}

}  // namespace qm::shell
