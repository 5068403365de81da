// Return links and later launches: links of the program's own scheme reach `handle_deep_link` from
// the links the program was started with, from the return-link service's new-links event, and from
// the command lines that later launches hand over to the running instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "platform/application.h"
#include "platform/named_events.h"
#include "shell/desktop_state.h"

namespace qm::shell {

// What link handling acts on: the main window and the pending sign-in. Tests give a fake one.
class ReturnLinkTarget {
 public:
  virtual ~ReturnLinkTarget() = default;
  // Unminimize, show and focus the window "main"; nothing when there is none.
  virtual void focus_main_window() = 0;
  // Looks up the webview window "main"; the navigation below goes to the window found here.
  virtual bool find_main_window() = 0;
  // Loads `url` in the main webview; a failure is dropped.
  virtual void navigate_main_webview(const Url& url) = 0;
  virtual PendingVerifier& pending_verifier() = 0;
};

// The target over the running application. Callable from any thread: window work runs on the main
// thread, in the order asked.
class AppReturnLinkTarget final : public ReturnLinkTarget {
 public:
  explicit AppReturnLinkTarget(platform::App app) : app_(std::move(app)) {}
  void focus_main_window() override;
  bool find_main_window() override;
  void navigate_main_webview(const Url& url) override;
  PendingVerifier& pending_verifier() override;

 private:
  platform::App app_;
  std::optional<platform::Window> window_;
};

// One link: another scheme does nothing at all; every link of ours brings the main window forward,
// then either completes the browser sign-in (host "auth", path "/callback") or opens the web-app page
// it names in the main webview. Refused links end after the window has come forward.
void handle_deep_link(ReturnLinkTarget& target, const Url& link);
void handle_deep_link(const platform::App& app, const Url& link);

// The listener of the new-links event: handles every link of a well-formed payload in order, and
// none of a payload that is not one.
void on_deep_link_event(ReturnLinkTarget& target, std::string_view payload);
void on_deep_link_event(const platform::App& app, const platform::NamedEvent& event);

// The single-instance service's callback for a later launch (on the main thread): brings the main
// window forward, then handles each argument that starts with "quillmarsh://" and parses.
// The working directory is not used.
void on_second_instance(ReturnLinkTarget& target, const std::vector<std::string>& args);
void on_second_instance(const platform::App& app, const std::vector<std::string>& args,
                        const std::string& cwd);

}  // namespace qm::shell
