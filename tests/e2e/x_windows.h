// Plain X clients for the tests: another application's window that can take the focus, and a
// look at a window's WM_HINTS.
#pragma once

#include <string>

struct _XDisplay;  // Xlib's display connection, left undeclared here for the macros of its header

namespace qm::e2e {

class DesktopSession;

// A top-level window of another client, titled `title`, mapped while the object lives.
class OtherWindow {
 public:
  OtherWindow(const DesktopSession& session, const std::string& title);
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  // The window's id in decimal, as the session's queries write it; empty when it could not be made.
  const std::string& id() const { return id_; }

 private:
  ::_XDisplay* connection_ = nullptr;
  std::string id_;
};

// Whether the window's WM_HINTS carry the urgency flag.
bool has_urgency_hint(const DesktopSession& session, const std::string& window_id);

}  // namespace qm::e2e
