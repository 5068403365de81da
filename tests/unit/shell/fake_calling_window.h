// A calling window without a display: queries answer what the test set, every operation is recorded,
// and any operation can be made to fail.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "shell/dispatcher.h"

namespace qm::platform {

// Readable failure messages for answers.
inline void PrintTo(const PageCommandAnswer& answer, std::ostream* out) {
  *out << (answer.kind == PageCommandAnswer::Kind::kValue ? "value " : "error ") << answer.text;
}

}  // namespace qm::platform

namespace qm::shell::testing {

class FakeCallingWindow : public CallingWindow {
 public:
  std::string label = "main";
  std::vector<std::string> webviews = {"main"};
  bool maximized = false;
  bool fullscreen = false;
  // Names of the operations that fail ("is_maximized", "maximize", …).
  std::set<std::string> failing;
  // Every operation asked for, in order.
  std::vector<std::string> log;

  std::string window_label() const override { return label; }
  std::vector<std::string> webview_labels() const override { return webviews; }

  Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  Status minimize() override { return act("minimize"); }
  Status maximize() override { return act("maximize"); }
  Status unmaximize() override { return act("unmaximize"); }
  Status start_dragging() override { return act("start_dragging"); }
  Status request_close() override { return act("request_close"); }

 private:
  Result<bool> query(const std::string& name, bool value) {
    log.push_back(name);
    if (failing.contains(name)) return Error{name + " failed"};
    return value;
  }
  Status act(const std::string& name) {
    log.push_back(name);
    if (failing.contains(name)) return Error{name + " failed"};
    return {};
  }
};

// Collects every answer a responder gives, so a test can check that a call was answered exactly once.
// Answers are delivered in place on the main thread, which the test's thread stands for.
struct AnswerLog {
  AnswerLog() { platform::mark_main_thread(); }

  std::vector<CommandAnswer> answers;

  Responder responder() {
    return Responder([this](CommandAnswer answer) { answers.push_back(std::move(answer)); });
  }
};

inline CommandAnswer value(std::string json) { return {CommandAnswer::Kind::kValue, std::move(json)}; }
inline CommandAnswer error(std::string text) { return {CommandAnswer::Kind::kError, std::move(text)}; }

}  // namespace qm::shell::testing
