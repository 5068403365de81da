// Which X errors the program lets pass after another client destroyed one of its windows.
#include "platform/x11_errors.h"

#include <gtest/gtest.h>

#include <vector>

#include <X11/X.h>  // last: its macros would break the headers above

namespace qm::platform {
namespace {

constexpr int kRenderBase = 142;
constexpr int kBadPicture = kRenderBase + 1;
constexpr unsigned long kGoneWindow = 0x400003;
constexpr unsigned long kOtherWindow = 0x400040;
constexpr unsigned long kPicture = 0x400021;

enum class Owner { kOurs, kAnotherClients };
enum class Use { kNotAWindowInUse, kAWindowInUse };

XErrorFacts error(int code, unsigned long serial, unsigned long resource, Owner owner = Owner::kOurs,
                  Use use = Use::kNotAWindowInUse) {
  return {code, serial, resource, owner == Owner::kOurs, use == Use::kAWindowInUse, kRenderBase};
}

TEST(VanishedWindowErrors, OnlyErrorsAboutTheGoneWindowAndItsResourcesPass) {
  // One window went when the server had handled request 100, and the program let go of it at 120;
  // another went at 300 and is still being let go of.
  const std::vector<VanishedWindow> vanished = {{kGoneWindow, 100, 120}, {0x500003, 300, ULONG_MAX}};
  struct Case {
    const char* name;
    XErrorFacts error;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"the window itself", error(BadWindow, 101, kGoneWindow), true},
      {"a drawing on it", error(BadDrawable, 110, kGoneWindow), true},
      {"its RENDER picture", error(kBadPicture, 119, kPicture), true},
      {"a pixmap made from it after it went", error(BadPixmap, 105, 0x400030), true},
      {"a graphics context made from it", error(BadGC, 105, 0x400031), true},
      {"the gone window, asked for after the program let go", error(BadDrawable, 5000, kGoneWindow), true},
      {"a window still being let go of", error(kBadPicture, 5000, kPicture), true},
      {"a window of ours the server lost before its DestroyNotify came",
       error(BadDrawable, 50, kOtherWindow, Owner::kOurs, Use::kAWindowInUse), true},
      {"a request handled before the window went", error(kBadPicture, 100, kPicture), false},
      {"another resource, asked for after the program let go", error(kBadPicture, 120, kPicture), false},
      {"another window, asked for after the program let go", error(BadWindow, 200, kOtherWindow), false},
      {"another client's window", error(BadWindow, 110, 0x600001, Owner::kAnotherClients), false},
      {"a fault of the request itself", error(BadMatch, 110, kGoneWindow), false},
      {"a value out of range", error(BadValue, 110, kGoneWindow), false},
      {"the server out of memory", error(BadAlloc, 110, kPicture), false},
      {"another RENDER error", error(kRenderBase + 2, 110, kPicture), false},
      {"a window in use, with an error of its own",
       error(BadMatch, 50, kOtherWindow, Owner::kOurs, Use::kAWindowInUse), false},
      {"a picture of a window in use", error(kBadPicture, 50, kPicture), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caused_by_vanished_window(c.error, vanished), c.passes);
  }
  // Before any window went, every error but the lost window's own goes to the toolkit; without the
  // RENDER extension no error code is its picture error.
  EXPECT_FALSE(caused_by_vanished_window(error(BadWindow, 110, kGoneWindow), {}));
  XErrorFacts without_render = error(kBadPicture, 110, kPicture);
  without_render.render_error_base.reset();
  EXPECT_FALSE(caused_by_vanished_window(without_render, vanished));
}

}  // namespace
}  // namespace qm::platform
