// The message-dialog service: information messages and questions in dialogs of their own (no
// parent window), shown on the main thread without waiting there for the user.
#pragma once

#include <functional>
#include <string>

#include "platform/services.h"

namespace qm::platform {

struct QuestionDialog {
  std::string title;
  std::string text;
  std::string accept_label;
  std::string decline_label;
};

class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  Status initialize(App& app, const config::Context& context) override;

  // From any thread: an information message with one acknowledgement button. Returns at once.
  void message(std::string title, std::string text) const;

  // From any thread: an information-level question with two buttons. Returns at once. When the user
  // has answered, `on_answer` runs once on a thread of its own, with true only for the accepting
  // button (declining, closing the dialog and pressing Escape all answer false).
  void question(QuestionDialog question, std::function<void(bool accepted)> on_answer) const;

 private:
  std::string product_name_;
};

}  // namespace qm::platform
