// The program's dialogs as a user meets them: found on the screen by their title, read back and
// pressed through the accessibility tree (at-spi2, driven by dialog_reader.py); and the page its
// window shows, read back the same way.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace qm::e2e {

struct ShownDialog {
  std::string title;  // the window's title on the screen
  std::vector<std::string> texts;
  std::vector<std::string> buttons;
};

// The environment for a program whose dialogs are to be read: the session's, with the toolkit's
// accessibility bridge left on (the bus it talks to is started on demand inside the session).
std::vector<std::string> accessible_environment(const DesktopSession& session);

// Starts `executable` with `args` in the session, accessible; its output goes to the output folder
// as <name>.out and <name>.err.
std::unique_ptr<ChildProcess> start_accessible(DesktopSession& session, const std::string& executable,
                                               const std::vector<std::string>& args = {},
                                               const std::string& name = "program");

// Waits for a window titled `title` on the screen and reads the dialog that shows it through the
// accessibility tree: its texts and buttons. Nothing when none appears in time.
std::optional<ShownDialog> wait_for_dialog(DesktopSession& session, const std::string& title,
                                           std::chrono::milliseconds timeout);

// Every dialog the accessibility tree shows now.
std::vector<ShownDialog> shown_dialogs(DesktopSession& session);

// Presses the button labelled `button` in the dialog that shows `text`, as a click would.
bool press_dialog_button(DesktopSession& session, const std::string& text, const std::string& button);

struct ShownPage {
  std::string address;             // the document's address
  std::vector<std::string> texts;  // headings, paragraphs and status lines, in document order
  std::vector<std::string> buttons;
};

// Every web page the program's windows show now, as the accessibility tree reads it: only what is
// shown, since elements the page hides are not in the tree.
std::vector<ShownPage> shown_pages(DesktopSession& session);

}  // namespace qm::e2e
