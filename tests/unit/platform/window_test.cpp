// Window handles of a window that has gone, without a display: no toolkit call may be reached.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_core.h"
#include "platform/main_thread.h"

namespace qm::platform {
namespace {

// The handle is built on a core already marked destroyed, so each call below must report failure
// from the handle's own state. Nothing else about the core is set apart from its label.
TEST(WindowHandle, EveryOperationFailsOnceTheWindowIsGone) {
  // Every operation below runs on this thread, so it is marked as the main thread before any of
  // them is called.
  mark_main_thread();
  auto core = std::make_shared<WindowCore>();
  core->label = "main";
  core->destroyed = true;
  const Window window(core);

  // Each case pairs a name, printed when its expectation fails, with a call that answers true when
  // the operation's result is not ok.
  struct Case {
    const char* name;
    std::function<bool()> fails;
  };
  const std::vector<Case> cases = {
      {"show", [&] { return !window.show().ok(); }},
      {"hide", [&] { return !window.hide().ok(); }},
      {"minimize", [&] { return !window.minimize().ok(); }},
      {"unminimize", [&] { return !window.unminimize().ok(); }},
      {"maximize", [&] { return !window.maximize().ok(); }},
      {"unmaximize", [&] { return !window.unmaximize().ok(); }},
      {"focus", [&] { return !window.focus().ok(); }},
      {"set_fullscreen", [&] { return !window.set_fullscreen(true).ok(); }},
      {"is_maximized", [&] { return !window.is_maximized().ok(); }},
      {"is_minimized", [&] { return !window.is_minimized().ok(); }},
      {"is_fullscreen", [&] { return !window.is_fullscreen().ok(); }},
      {"is_visible", [&] { return !window.is_visible().ok(); }},
      {"request_user_attention", [&] { return !window.request_user_attention().ok(); }},
      {"set_badge_count", [&] { return !window.set_badge_count(3).ok(); }},
      {"is_focused", [&] { return !window.is_focused().ok(); }},
      {"inner_size", [&] { return !window.inner_size().ok(); }},
      {"outer_position", [&] { return !window.outer_position().ok(); }},
      {"set_inner_size",
       [&] {
         // Any well-formed size would do here: the call must fail because the window is gone, not
         // because of its argument.
         return !window.set_inner_size(LogicalSize{900, 600}).ok();
       }},
      {"set_position",
       [&] {
         // As with the size, the position is well formed, so only the gone window can make this
         // call fail.
         return !window.set_position(Position{1, 2}).ok();
       }},
      {"scale_factor", [&] { return !window.scale_factor().ok(); }},
      {"start_dragging", [&] { return !window.start_dragging().ok(); }},
      {"close", [&] { return !window.close().ok(); }},
      {"webview url", [&] { return !window.webview().url().ok(); }},
      {"webview navigate",
       [&] { return !window.webview().navigate(*Url::parse("https://example.test/")).ok(); }},
  };
  // All cases share this one expectation, so the streamed name is what tells which operation did
  // not fail.
  for (const Case& c : cases) EXPECT_TRUE(c.fails()) << c.name;

  // The handle still names its window.
  EXPECT_EQ(window.label(), "main");
  // The webview handle reports the same label as its window, even after the window has gone.
  EXPECT_EQ(window.webview().label(), "main");
}

}  // namespace
}  // namespace qm::platform
