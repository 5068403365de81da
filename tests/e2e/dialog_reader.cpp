/*
 * Runs the at-spi2 reader script under the system Python to list the dialogs and pages on the
 * screen and to press buttons. Each call starts the script once with a subcommand, using the
 * session's environment minus NO_AT_BRIDGE=1, and allows it 20 seconds. The listing calls turn the
 * script's JSON output into ShownDialog or ShownPage values. wait_for_dialog first waits for the
 * titled window and then polls the listing until a dialog with texts appears.
 */
#include "dialog_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qm::e2e {
namespace {

// The system's own Python, which has the at-spi2 bindings that scripts/packages.txt installs.
constexpr const char* kPython = "/usr/bin/python3";

// Puts the interpreter and the reader script ahead of the subcommand, so {"list"} runs as python3
// <script> list.
CommandResult run_reader(DesktopSession& session, std::vector<std::string> args) {
  args.insert(args.begin(), {kPython, QM_E2E_DIALOG_READER});
  return run_command(args, accessible_environment(session), 20s);
}

}  // namespace

std::vector<std::string> accessible_environment(const DesktopSession& session) {
  std::vector<std::string> env = session.environment();
  // Only the exact string "NO_AT_BRIDGE=1" is removed; with it gone, the toolkit's accessibility
  // bridge loads in the child.
  std::erase(env, std::string("NO_AT_BRIDGE=1"));
  return env;
}

std::unique_ptr<ChildProcess> start_accessible(DesktopSession& session, const std::string& executable,
                                               const std::vector<std::string>& args,
                                               const std::string& name) {
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::start(argv, accessible_environment(session), session.output_dir() / (name + ".out"),
                             session.output_dir() / (name + ".err"));
}

std::vector<ShownDialog> shown_dialogs(DesktopSession& session) {
  CommandResult listed = run_reader(session, {"list"});
  std::vector<ShownDialog> dialogs;
  // A run with no status, or with a nonzero one, yields an empty list, which looks the same as a
  // screen with no dialogs.
  if (!listed.status || *listed.status != 0) return dialogs;
  // With exceptions off, bad JSON parses to a discarded value, and the is_array check below then
  // fails.
  nlohmann::json parsed = nlohmann::json::parse(listed.out, nullptr, false);
  if (!parsed.is_array()) return dialogs;
  for (const auto& entry : parsed) {
    ShownDialog dialog;
    // A missing key falls back to an empty value.
    dialog.title = entry.value("title", "");
    dialog.texts = entry.value("texts", std::vector<std::string>{});
    dialog.buttons = entry.value("buttons", std::vector<std::string>{});
    dialogs.push_back(std::move(dialog));
  }
  return dialogs;
}

std::optional<ShownDialog> wait_for_dialog(DesktopSession& session, const std::string& title,
                                           std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!session.wait_for_window(title, timeout)) return std::nullopt;
  // The accessibility tree names a message dialog by its kind, not by its title; among the open
  // dialogs, the one that just appeared is the last one the tree lists.
  std::optional<ShownDialog> found;
  // The poll gets what is left of the timeout after the window wait, but never less than 5
  // seconds. A window that appears just before the deadline therefore still has time to be read.
  wait_until(std::max<std::chrono::milliseconds>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 5s),
             [&] {
               std::vector<ShownDialog> dialogs = shown_dialogs(session);
               // A dialog that has no texts yet is treated as not filled in, and the poll goes on.
               if (dialogs.empty() || dialogs.back().texts.empty()) return false;
               found = dialogs.back();
               // The name from the tree is replaced by the title that was asked for.
               found->title = title;
               return true;
             });
  // Stays empty when the poll timed out, because wait_until's result is not checked.
  return found;
}

std::vector<ShownPage> shown_pages(DesktopSession& session) {
  CommandResult listed = run_reader(session, {"pages"});
  std::vector<ShownPage> pages;
  if (!listed.status || *listed.status != 0) return pages;
  nlohmann::json parsed = nlohmann::json::parse(listed.out, nullptr, false);
  if (!parsed.is_array()) return pages;
  for (const auto& entry : parsed) {
    ShownPage page;
    page.address = entry.value("address", "");
    page.texts = entry.value("texts", std::vector<std::string>{});
    page.buttons = entry.value("buttons", std::vector<std::string>{});
    pages.push_back(std::move(page));
  }
  return pages;
}

bool press_dialog_button(DesktopSession& session, const std::string& text, const std::string& button) {
  CommandResult pressed = run_reader(session, {"press", text, button});
  // Counts as pressed only when the script exited with status 0.
  return pressed.status && *pressed.status == 0;
}

}  // namespace qm::e2e
