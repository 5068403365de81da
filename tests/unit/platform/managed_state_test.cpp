// Managed state and event order, on an application core built without a display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app_core.h"
#include "platform/application.h"
#include "platform/webview_signals.h"

namespace qm::platform {
namespace {

struct Counter {
  int value = 0;
};
struct Other {};

// Builds an App over a fresh AppCore that holds the given managed-state map, keyed by type_index.
// The core is handed a shared pointer to itself before the App wraps it.
App app_with(std::map<std::type_index, std::shared_ptr<void>> managed) {
  auto core = std::make_shared<AppCore>();
  core->self = core;
  core->managed = std::move(managed);
  return App(core);
}

TEST(ManagedState, LookedUpByTypeThroughEveryHandle) {
  // Starts at 41 so that one increment through the copy reads back as 42 through the original,
  // which shows that both handles reach the same state object and not copies.
  App app = app_with({{typeid(Counter), std::make_shared<Counter>(Counter{41})}});
  App copy = app;
  copy.state<Counter>().value += 1;
  EXPECT_EQ(app.state<Counter>().value, 42);
  // state and try_state resolve to the same object, while try_state answers nullptr on a miss
  // where state would end the process.
  EXPECT_EQ(&app.state<Counter>(), app.try_state<Counter>());
  EXPECT_EQ(app.try_state<Other>(), nullptr);
}

TEST(ManagedStateDeathTest, AskingForUnmanagedStateIsFatal) {
  App app = app_with({});
  // Asking state for a type with no entry ends the process, and the message is matched as a
  // regular expression against its output.
  EXPECT_DEATH((void)app.state<Other>(), "state not managed for type");
}

TEST(ManagedStateDeathTest, ManagingATypeTwiceIsFatal) {
  AppBuilder builder;
  builder.manage(std::make_unique<Counter>());
  // A second manage call for the same type ends the process, even though the first value was never
  // used.
  EXPECT_DEATH(builder.manage(std::make_unique<Counter>()), "state is already managed");
}

// Records what it sees and may prevent exits.
struct RecordingService : NamedService {
  // The log is borrowed, not owned, so it must outlive the service.
  RecordingService(std::string name, std::vector<std::string>* log, bool prevent)
      : NamedService(name), log(log), prevent(prevent) {}
  void on_event(App&, AppEvent& event) override {
    // Each entry reads "name:kind"; the kind is the enum's integer, and an exit request shows as 1
    // in the test below.
    log->push_back(std::string(name()) + ":" + std::to_string(static_cast<int>(event.kind())));
    if (prevent && event.kind() == AppEventKind::kExitRequested) event.prevent_exit();
  }
  // Only on_exit writes ":saved", so a log without such an entry shows that no exit hook ran.
  void on_exit(App&) override { log->push_back(std::string(name()) + ":saved"); }
  std::vector<std::string>* log;
  bool prevent;
};

TEST(AppEvents, ServicesSeeEachEventBeforeTheRunHandlerInOrder) {
  std::vector<std::string> log;
  App app = app_with({});
  AppCore& core = app.core();
  core.services.push_back(std::make_unique<RecordingService>("a", &log, false));
  core.services.push_back(std::make_unique<RecordingService>("b", &log, false));
  std::optional<int> seen_code;
  core.run_event_handler = [&](App&, AppEvent& event) {
    log.push_back("run:" + std::to_string(static_cast<int>(event.kind())));
    if (event.kind() == AppEventKind::kExitRequested) {
      seen_code = event.exit_code();
      // Prevents only a request that carries no exit code, so a request with a code would be let
      // through.
      if (!event.exit_code()) event.prevent_exit();
    }
  };
  // Without a code the handler prevents it: nothing ends, nothing is saved.
  request_exit(core, std::nullopt);
  EXPECT_FALSE(core.loop_ending);
  // Services are told first, in the order they were pushed, and then the run handler. The log has
  // no ":saved" entry because the exit was prevented.
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "run:1"}));
  EXPECT_EQ(seen_code, std::nullopt);
}

TEST(PermissionAnswers, CombinedOverTheKindsAsked) {
  using A = PermissionAnswer;
  struct Case {
    std::vector<A> answers;
    A combined;
  };
  // These cases fit one rule: no answers gives kDefault; any kDeny gives kDeny in either position;
  // otherwise any kDefault gives kDefault; only all-kAllow gives kAllow.
  const std::vector<Case> cases = {
      {{}, A::kDefault},
      {{A::kAllow}, A::kAllow},
      {{A::kDeny}, A::kDeny},
      {{A::kDefault}, A::kDefault},
      {{A::kAllow, A::kAllow}, A::kAllow},
      {{A::kAllow, A::kDeny}, A::kDeny},  // microphone allowed, camera denied: the request is denied
      {{A::kDeny, A::kAllow}, A::kDeny},
      {{A::kAllow, A::kDefault}, A::kDefault},
      {{A::kDefault, A::kDeny}, A::kDeny},
  };
  for (const Case& c : cases) {
    // The answer count is streamed to tell failing cases apart.
    EXPECT_EQ(combine_permission_answers(c.answers), c.combined) << c.answers.size();
  }
}

}  // namespace
}  // namespace qm::platform
