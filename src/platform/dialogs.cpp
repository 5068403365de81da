#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>
#include <utility>

#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

namespace qm::platform {
namespace {

// One dialog on screen. It owns itself from the moment it is shown until the user answers.
class OpenDialog {
 public:
  using Answer = std::function<void(bool accepted)>;

  // On the main thread: builds the dialog, shows it and returns; the event loop goes on.
  static void show(const std::string& product_name, const std::string& title, const std::string& text,
                   const QuestionDialog* question, Answer on_answer) {
    auto* self = new OpenDialog();
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                               question != nullptr ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", text.c_str());
    self->dialog_ = GObjectPtr<GtkWidget>::take_ref(dialog);  // the toolkit keeps the toplevel itself
    if (question != nullptr) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), question->decline_label.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), question->accept_label.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    // The product's name is the dialog's first title, then its own takes the place.
    gtk_window_set_title(GTK_WINDOW(dialog), product_name.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    self->on_answer_ = std::move(on_answer);
    self->response_ = connect_method<&OpenDialog::on_response>(dialog, "response", self);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  }

 private:
  OpenDialog() = default;

  void on_response(GtkDialog* dialog, gint response) {
    std::unique_ptr<OpenDialog> self(this);
    response_.disconnect();
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!on_answer_) return;
    // The answer runs on a thread of its own, so that it may take its time (or restart the program)
    // without holding up the event loop.
    std::thread([answer = std::move(on_answer_), accepted = response == GTK_RESPONSE_ACCEPT] {
      answer(accepted);
    }).detach();
  }

  GObjectPtr<GtkWidget> dialog_;
  Answer on_answer_;
  SignalConnection response_;
};

}  // namespace

Status DialogService::initialize(App& app, const config::Context& context) {
  (void)app;
  product_name_ = context.package_identity.name;
  return {};
}

void DialogService::message(std::string title, std::string text) const {
  post_to_main([product = product_name_, title = std::move(title), text = std::move(text)] {
    OpenDialog::show(product, title, text, nullptr, nullptr);
  });
}

void DialogService::question(QuestionDialog question, std::function<void(bool accepted)> on_answer) const {
  post_to_main([product = product_name_, question = std::move(question), on_answer = std::move(on_answer)] {
    OpenDialog::show(product, question.title, question.text, &question, on_answer);
  });
}

}  // namespace qm::platform
