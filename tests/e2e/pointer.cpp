#include "pointer.h"

#include <string>
#include <vector>

#include "harness.h"

// Last: Xlib defines macros (None, Status, Bool) that would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace qm::e2e {
namespace {

bool xdotool(DesktopSession& session, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  const CommandResult done = run_command(args, session.environment(), 10s);
  return done.status && *done.status == 0;
}

}  // namespace

bool move_pointer(DesktopSession& session, ScreenPoint to) {
  return xdotool(session, {"mousemove", std::to_string(to.x), std::to_string(to.y)});
}

bool press_primary_button(DesktopSession& session) { return xdotool(session, {"mousedown", "1"}); }

bool release_primary_button(DesktopSession& session) { return xdotool(session, {"mouseup", "1"}); }

bool click_primary_button(DesktopSession& session, ScreenPoint at) {
  return xdotool(session, {"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

std::string cursor_name(const DesktopSession& session) {
  ::Display* connection = XOpenDisplay(session.display().c_str());
  if (connection == nullptr) return "";
  std::string name;
  // The cursor library names every themed cursor it loads on the server (XFixes cursor names).
  if (XFixesCursorImage* image = XFixesGetCursorImage(connection)) {
    if (image->name != nullptr) name = image->name;
    XFree(image);
  }
  XCloseDisplay(connection);
  return name;
}

}  // namespace qm::e2e
