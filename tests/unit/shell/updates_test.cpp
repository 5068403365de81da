/*
 * Drives run_update_check and background_update_loop through a FakeHost, which hands out a
 * FakeUpdater that behaves according to a chosen Outcome. Every dialog a check posts is recorded
 * as a Dialog, and the callback of each question is kept in answers. sleep returns a Completion
 * that stays pending until wake() completes the oldest one, so the loop test advances time one
 * wait at a time. The fakes suspend only in sleep, so a single start() runs a check to its end.
 * The tests compare the posted dialogs, the installed versions, the number of checks and the flags
 * in DesktopState.
 */
#include "shell/updates.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

using platform::Completion;
using platform::Task;
using platform::UpdateOffer;

// Each value stops a check at a different stage: creating the updater, checking, finding no offer,
// installing, or completing an install.
enum class Outcome { kCreateFails, kCheckFails, kNoUpdate, kInstallFails, kInstalled };

// The version text is kept alongside the parsed version so that installs can be compared as plain
// strings.
platform::UpdateOffer offer_of(std::string_view version) {
  UpdateOffer offer;
  offer.version = *Version::parse(version);
  offer.version_text = std::string(version);
  offer.package_url = *Url::parse("https://updates.example.com/q");
  offer.signature = "sig";
  return offer;
}

struct Log {
  std::vector<std::string> installs;  // the version of each download-and-install
  // Number of check() calls. kCreateFails never reaches check(), so it leaves this at zero.
  int checks = 0;
};

class FakeUpdater final : public platform::Updater {
 public:
  FakeUpdater(Outcome outcome, Log& log) : outcome_(outcome), log_(log) {}

  Task<Result<std::optional<UpdateOffer>>> check() override {
    // The count rises before the outcome is looked at, so failed checks and checks that find
    // nothing are counted too.
    ++log_.checks;
    if (outcome_ == Outcome::kCheckFails) co_return Error{"network down"};
    if (outcome_ == Outcome::kNoUpdate) co_return std::optional<UpdateOffer>();
    co_return std::optional<UpdateOffer>(offer_of("1.0.3"));
  }
  Task<Status> download_and_install(const UpdateOffer& offer) override {
    // The version is logged before the failure is returned, so kInstallFails still lists "1.0.3"
    // among the installs.
    log_.installs.push_back(offer.version_text);
    if (outcome_ == Outcome::kInstallFails) co_return Error{"bad signature"};
    co_return Status();
  }

 private:
  Outcome outcome_;
  Log& log_;
};

// The defaulted equality and the operator<< below let EXPECT_EQ compare whole vectors of dialogs
// and print them when they differ.
struct Dialog {
  std::string title;
  std::string text;
  std::string accept;  // empty for a message
  std::string decline;
  friend bool operator==(const Dialog&, const Dialog&) = default;
};

std::ostream& operator<<(std::ostream& out, const Dialog& d) {
  return out << "{" << d.title << " | " << d.text << " | " << d.accept << " | " << d.decline << "}";
}

class FakeHost final : public UpdateHost {
 public:
  DesktopState state;
  Outcome outcome = Outcome::kNoUpdate;
  Log log;
  std::vector<Dialog> dialogs;
  // Each test clears this at its end. A stored callback that holds the host would otherwise keep
  // it alive through a reference cycle.
  std::vector<std::function<void(bool)>> answers;
  std::vector<bool> quitting_at_restart;
  std::vector<std::chrono::seconds> sleeps;
  std::deque<Completion<>> pending_sleeps;

  DesktopState& desktop_state() override { return state; }
  std::string app_version() override { return "1.0.2"; }
  Result<std::unique_ptr<platform::Updater>> create_updater() override {
    if (outcome == Outcome::kCreateFails) return Error{"no executable"};
    return std::unique_ptr<platform::Updater>(std::make_unique<FakeUpdater>(outcome, log));
  }
  void post_message(std::string title, std::string text) override {
    dialogs.push_back({std::move(title), std::move(text), "", ""});
  }
  void post_question(platform::QuestionDialog question, std::function<void(bool)> on_answer) override {
    dialogs.push_back({question.title, question.text, question.accept_label, question.decline_label});
    answers.push_back(std::move(on_answer));
  }
  // Records the quitting flag at the moment of the restart call. This lets RestartPromptAnswer
  // show that quitting was set before restart ran.
  void restart() override { quitting_at_restart.push_back(state.quitting.load()); }
  // The durations are logged so that tests can see the initial delay and each later interval.
  // Every wait stays pending until wake().
  Completion<> sleep(std::chrono::seconds duration) override {
    sleeps.push_back(duration);
    pending_sleeps.emplace_back();
    return pending_sleeps.back();
  }
  // Ends the oldest pending wait; the loop runs on until its next one.
  void wake() {
    Completion<> next = pending_sleeps.front();
    pending_sleeps.pop_front();
    next.complete(platform::Done{});
  }
};

// Runs one check to its end (the fakes never wait).
void run_check(const std::shared_ptr<FakeHost>& host, bool interactive) {
  // ASSERT_TRUE fails the test if the check suspended, which can only happen if it waited on
  // sleep.
  Task<> check = run_update_check(host, interactive);
  check.start();
  ASSERT_TRUE(check.done());
}

// The only question dialog in these tests, and so the only one with accept and decline labels.
const Dialog kReady{
    "Update ready",
    "Quillmarsh 1.0.3 is installed. Restart now to use it? Anything typed but not sent is kept by "
    "the web app's own drafts only.",
    "Restart now", "Later"};

// An interactive check shows exactly one message for each outcome, while a background check shows
// only the ready prompt. kInstallFails records an install but leaves update_installed false. No
// row answers the prompt, so quitting stays false and restart is never called.
TEST(UpdateCheck, EachOutcomeShowsItsOneDialog) {
  const struct {
    Outcome outcome;
    bool interactive;
    std::vector<Dialog> dialogs;
    std::vector<std::string> installs;
    bool installed;
  } cases[] = {
      {Outcome::kCreateFails,
       true,
       {{"Quillmarsh updates", "Updates are not set up in this build of Quillmarsh.", "", ""}},
       {},
       false},
      {Outcome::kCheckFails,
       true,
       {{"Quillmarsh updates", "Could not check for updates. Check the internet connection and try again.",
         "", ""}},
       {},
       false},
      {Outcome::kNoUpdate,
       true,
       {{"Quillmarsh updates", "Quillmarsh 1.0.2 is the latest version.", "", ""}},
       {},
       false},
      {Outcome::kInstallFails,
       true,
       {{"Quillmarsh updates", "The update could not be installed. Try again later.", "", ""}},
       {"1.0.3"},
       false},
      {Outcome::kInstalled, true, {kReady}, {"1.0.3"}, true},
      // A background check is silent unless it installed an update.
      {Outcome::kCreateFails, false, {}, {}, false},
      {Outcome::kCheckFails, false, {}, {}, false},
      {Outcome::kNoUpdate, false, {}, {}, false},
      {Outcome::kInstallFails, false, {}, {"1.0.3"}, false},
      {Outcome::kInstalled, false, {kReady}, {"1.0.3"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "outcome " << static_cast<int>(c.outcome) << ", interactive " << c.interactive);
    auto host = std::make_shared<FakeHost>();
    host->outcome = c.outcome;
    run_check(host, c.interactive);
    EXPECT_EQ(host->dialogs, c.dialogs);
    EXPECT_EQ(host->log.installs, c.installs);
    EXPECT_EQ(host->state.update_installed.load(), c.installed);
    EXPECT_FALSE(host->state.quitting.load());
    EXPECT_TRUE(host->quitting_at_restart.empty());
    // Releases the stored callbacks so the host can be destroyed.
    host->answers.clear();  // each holds the host
  }
}

// Declining leaves update_installed set, yet a second interactive check still installs again, so
// installs reaches two.
TEST(UpdateCheck, RestartPromptAnswer) {
  // Declining (or closing the prompt) keeps the program running with the update waiting.
  auto host = std::make_shared<FakeHost>();
  host->outcome = Outcome::kInstalled;
  run_check(host, true);
  ASSERT_EQ(host->answers.size(), 1u);
  host->answers[0](false);
  EXPECT_TRUE(host->quitting_at_restart.empty());
  EXPECT_FALSE(host->state.quitting.load());
  EXPECT_TRUE(host->state.update_installed.load());

  // A check after that installs again and asks again; accepting sets `quitting` before the restart.
  run_check(host, true);
  ASSERT_EQ(host->answers.size(), 2u);
  EXPECT_EQ(host->log.installs.size(), 2u);
  // Accepting the second prompt sets quitting and then calls restart, which records the flag as
  // true.
  host->answers[1](true);
  EXPECT_EQ(host->quitting_at_restart, std::vector<bool>{true});
  EXPECT_TRUE(host->state.quitting.load());
  host->answers.clear();
}

// The second check is started before the first, and neither waits. Two checks and two dialogs show
// that concurrent checks neither merge nor suppress each other.
TEST(UpdateCheck, TwoChecksAtOnceEachShowTheirOwnMessage) {
  auto host = std::make_shared<FakeHost>();
  Task<> first = run_update_check(host, true);
  Task<> second = run_update_check(host, true);
  second.start();
  first.start();
  EXPECT_EQ(host->log.checks, 2);
  EXPECT_EQ(host->dialogs.size(), 2u);
}

// Trace: start waits 20 seconds with no check. The first wake runs a silent check that finds
// nothing, then waits 21600 seconds. The second wake installs and posts kReady. The last two wakes
// skip checking because update_installed is set, but each one still waits again, so the sleeps are
// 1 + 4 = 5. The loop never finishes by itself.
TEST(BackgroundUpdateLoop, WaitsChecksAndSkipsWhileAnUpdateWaits) {
  auto host = std::make_shared<FakeHost>();
  host->outcome = Outcome::kNoUpdate;
  Task<> loop = background_update_loop(host, std::chrono::seconds(20));
  loop.start();
  EXPECT_EQ(host->sleeps, std::vector<std::chrono::seconds>{std::chrono::seconds(20)});
  EXPECT_EQ(host->log.checks, 0);

  host->wake();  // the first wait ends: a silent check, then the long wait
  EXPECT_EQ(host->log.checks, 1);
  EXPECT_TRUE(host->dialogs.empty());
  EXPECT_EQ(host->sleeps.back(), std::chrono::seconds(21600));

  host->outcome = Outcome::kInstalled;
  host->wake();  // installs, and the prompt follows the background check too
  EXPECT_EQ(host->log.checks, 2);
  EXPECT_EQ(host->dialogs, std::vector<Dialog>{kReady});

  host->wake();  // skipped: the update waits for a restart
  host->wake();
  EXPECT_EQ(host->log.checks, 2);
  EXPECT_EQ(host->sleeps.size(), 5u);
  EXPECT_EQ(host->sleeps.back(), std::chrono::seconds(21600));
  EXPECT_FALSE(loop.done());
  host->answers.clear();
}

TEST(BackgroundUpdateLoop, SkipsItsFirstCheckAfterAUserInstalledEarlier) {
  auto host = std::make_shared<FakeHost>();
  host->outcome = Outcome::kInstalled;
  Task<> loop = background_update_loop(host, std::chrono::seconds(20));
  loop.start();
  // This interactive check installs and sets update_installed while the loop is still in its first
  // 20-second wait.
  run_check(host, true);  // within the first 20 seconds
  EXPECT_EQ(host->log.checks, 1);
  // The first background check is skipped, so the count of checks and of dialogs both stay at one.
  host->wake();
  EXPECT_EQ(host->log.checks, 1);
  EXPECT_EQ(host->dialogs.size(), 1u);
  host->answers.clear();
}

// A pre-release and build suffix is inserted verbatim. The ready text is compared only over its
// first 40 characters.
TEST(UpdateTexts, VersionGoesInUnchanged) {
  EXPECT_EQ(latest_version_text("1.0.2-rc.1+b"), "Quillmarsh 1.0.2-rc.1+b is the latest version.");
  EXPECT_EQ(update_ready_text("2.0.0").substr(0, 40), "Quillmarsh 2.0.0 is installed. Restart n");
}

}  // namespace
}  // namespace qm::shell
