// The program's own navigations wait for a provisional load to commit or end, the latest one only.
#include "platform/navigation_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::platform {
namespace {

using LoadEvent = NavigationGate::LoadEvent;

TEST(NavigationGate, ANavigationWaitsOnlyWhileALoadIsProvisional) {
  NavigationGate gate;
  // Nothing on its way: at once.
  EXPECT_EQ(gate.ask("https://app/invoices/1"), "https://app/invoices/1");

  // The welcome page leaves for the web app: a link waits until that page commits.
  EXPECT_EQ(gate.on_load_event(LoadEvent::kStarted), std::nullopt);
  EXPECT_EQ(gate.ask("https://app/invoices/42"), std::nullopt);
  EXPECT_EQ(gate.on_load_event(LoadEvent::kRedirected), std::nullopt);
  EXPECT_EQ(gate.on_load_event(LoadEvent::kCommitted), "https://app/invoices/42");
  // Once only, and the committed page's own end lets nothing else go.
  EXPECT_EQ(gate.on_load_event(LoadEvent::kFinished), std::nullopt);
  // A committed page that is still loading holds nothing back.
  EXPECT_EQ(gate.ask("https://app/invoices/7"), "https://app/invoices/7");
}

TEST(NavigationGate, TheLatestNavigationGoesWhenAProvisionalLoadFails) {
  NavigationGate gate;
  gate.on_load_event(LoadEvent::kStarted);
  EXPECT_EQ(gate.ask("https://app/invoices/1"), std::nullopt);
  EXPECT_EQ(gate.ask("https://app/api/v1/auth/desktop/redeem?code=c"), std::nullopt);
  // A load that fails before it commits ends with "finished".
  EXPECT_EQ(gate.on_load_event(LoadEvent::kFinished), "https://app/api/v1/auth/desktop/redeem?code=c");
  EXPECT_EQ(gate.on_load_event(LoadEvent::kCommitted), std::nullopt);
}

// From the moment the program's navigation is let go until it commits or fails, a navigation that the
// page being left starts by itself gives way to it; the program's own address does not.
TEST(NavigationGate, APageNavigationGivesWayWhileTheProgramsNavigationIsInFlight) {
  const std::string link = "https://app/invoices/42?tab=notes";
  const std::string dashboard = "https://app/dashboard";
  struct Case {
    const char* name;
    bool waited;    // a load was on its way when the link came
    LoadEvent end;  // how the link's load ends
  };
  for (const Case& c : {Case{"let go at once, committed", false, LoadEvent::kCommitted},
                        Case{"let go at once, failed", false, LoadEvent::kFinished},
                        Case{"waited, committed", true, LoadEvent::kCommitted},
                        Case{"waited, failed", true, LoadEvent::kFinished}}) {
    SCOPED_TRACE(c.name);
    NavigationGate gate;
    EXPECT_FALSE(gate.gives_way(dashboard)) << "nothing asked for yet";
    if (c.waited) {
      gate.on_load_event(LoadEvent::kStarted);
      EXPECT_EQ(gate.ask(link), std::nullopt);
      EXPECT_FALSE(gate.gives_way(dashboard)) << "the link has not been let go";
      EXPECT_EQ(gate.on_load_event(LoadEvent::kCommitted), link);
    } else {
      EXPECT_EQ(gate.ask(link), link);
    }
    // The page before it may still end before the link's load starts.
    gate.on_load_event(LoadEvent::kFinished);
    EXPECT_TRUE(gate.gives_way(dashboard));
    EXPECT_FALSE(gate.gives_way(link));
    gate.on_load_event(LoadEvent::kStarted);
    gate.on_load_event(LoadEvent::kRedirected);
    EXPECT_TRUE(gate.gives_way(dashboard)) << "still provisional";
    EXPECT_EQ(gate.resume(), std::nullopt) << "nothing cut it short";
    EXPECT_EQ(gate.on_load_event(c.end), std::nullopt);
    EXPECT_FALSE(gate.gives_way(dashboard)) << "the link's load is over";
    EXPECT_EQ(gate.resume(), std::nullopt);
  }
}

// WebKit cancels the program's provisional load for the page's own navigation before it asks about
// that navigation: the program's goes again, once.
TEST(NavigationGate, TheProgramsNavigationCutShortByThePageGoesAgain) {
  const std::string link = "https://app/invoices/42?tab=notes";
  NavigationGate gate;
  EXPECT_EQ(gate.ask(link), link);
  gate.on_load_event(LoadEvent::kStarted);
  gate.on_load_event(LoadEvent::kCancelled);
  EXPECT_EQ(gate.on_load_event(LoadEvent::kFinished), std::nullopt);
  EXPECT_TRUE(gate.gives_way("https://app/dashboard"));
  EXPECT_EQ(gate.resume(), link);
  EXPECT_EQ(gate.resume(), std::nullopt) << "once";
  EXPECT_TRUE(gate.gives_way("https://app/dashboard")) << "on its way again";
  gate.on_load_event(LoadEvent::kStarted);
  gate.on_load_event(LoadEvent::kCommitted);
  EXPECT_FALSE(gate.gives_way("https://app/dashboard"));
}

// What ends the program's claim without its page being shown: another load that starts after it was
// cut short (someone else's), and the program's own navigation being refused.
TEST(NavigationGate, NothingIsInFlightOnceSomethingElseTookItsPlace) {
  const std::string link = "https://app/invoices/1";
  {
    NavigationGate gate;
    gate.ask(link);
    gate.on_load_event(LoadEvent::kStarted);
    gate.on_load_event(LoadEvent::kCancelled);
    gate.on_load_event(LoadEvent::kFinished);
    gate.on_load_event(LoadEvent::kStarted);
    EXPECT_FALSE(gate.gives_way("https://app/dashboard"));
    EXPECT_EQ(gate.resume(), std::nullopt);
  }
  {
    NavigationGate gate;
    gate.ask(link);
    gate.on_refused("https://app/elsewhere");
    EXPECT_TRUE(gate.gives_way("https://app/dashboard")) << "another address was refused";
    gate.on_refused(link);
    EXPECT_FALSE(gate.gives_way("https://app/dashboard"));
  }
  {
    // A newer navigation that waited takes the place of the one cut short.
    NavigationGate gate;
    gate.ask(link);
    gate.on_load_event(LoadEvent::kStarted);
    EXPECT_EQ(gate.ask("https://app/invoices/2"), std::nullopt);
    gate.on_load_event(LoadEvent::kCancelled);
    EXPECT_EQ(gate.on_load_event(LoadEvent::kFinished), "https://app/invoices/2");
    EXPECT_EQ(gate.resume(), std::nullopt);
    EXPECT_FALSE(gate.gives_way("https://app/invoices/2"));
    EXPECT_TRUE(gate.gives_way("https://app/dashboard"));
  }
}

}  // namespace
}  // namespace qm::platform
