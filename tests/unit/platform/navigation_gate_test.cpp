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

}  // namespace
}  // namespace qm::platform
