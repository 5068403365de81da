// A stand-in for the user's web browser: a script made the desktop's default handler of web links in
// a session, which records each link it is given instead of showing it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace qm::e2e {

class FakeDefaultBrowser {
 public:
  // Installs the handler in the session's XDG folders; do this before the program starts.
  explicit FakeDefaultBrowser(const DesktopSession& session);

  // The links opened so far, once there are at least `count` of them, or what there is at the deadline.
  std::vector<std::string> wait_for_links(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  std::filesystem::path record_;
};

}  // namespace qm::e2e
