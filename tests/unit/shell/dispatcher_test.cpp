/*
 * Unit tests for command dispatch: exact name matching, window commands, desktop commands, the
 * shared argument readers and the Responder that carries each answer. Most dispatch tests go
 * through CallFixture, which builds a CommandCall around an AnswerLog responder, a fake calling
 * window and a fake desktop. Each test then compares the recorded answers and the operation logs
 * of both fakes against a table. The argument reader tests go through outcome, which turns each
 * reader's Result into a "value …" or "error …" string so that tables of expected text can be
 * compared. json_reason fetches the JSON reader's own message at run time, so the expected
 * mismatch errors do not fix its wording.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "fake_calling_window.h"
#include "fake_desktop.h"

namespace qm::shell {
namespace {

using testing::AnswerLog;
using testing::error;
using testing::FakeCallingWindow;
using testing::FakeDesktop;
using testing::value;
using Answers = std::vector<CommandAnswer>;
using Log = std::vector<std::string>;

// Adds a non-fatal failure that names the text when parsing fails, then returns a null json so the
// test keeps going instead of calling value() on an error.
nlohmann::json parse(std::string_view text) {
  Result<nlohmann::json> parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : nlohmann::json();
}

// Each of the twelve names must map to its own enumerator. The name is streamed into the failure
// so a broken mapping shows which one it was.
TEST(MatchCommand, MatchesEveryNameExactly) {
  const std::pair<const char*, PageCommand> names[] = {
      {"ring", PageCommand::kRing},
      {"notify", PageCommand::kNotify},
      {"app_info", PageCommand::kAppInfo},
      {"set_unread", PageCommand::kSetUnread},
      {"window_close", PageCommand::kWindowClose},
      {"window_frame", PageCommand::kWindowFrame},
      {"open_external", PageCommand::kOpenExternal},
      {"window_minimize", PageCommand::kWindowMinimize},
      {"check_for_updates", PageCommand::kCheckForUpdates},
      {"window_start_drag", PageCommand::kWindowStartDrag},
      {"begin_browser_sign_in", PageCommand::kBeginBrowserSignIn},
      {"window_toggle_maximize", PageCommand::kWindowToggleMaximize},
  };
  for (const auto& [name, command] : names) {
    EXPECT_EQ(match_command(name), command) << name;
  }
}

TEST(MatchCommand, NearMissesMatchNothing) {
  // Covers case changes, surrounding spaces, truncation, an extra suffix, a hyphen for the
  // underscore, a trailing newline and an embedded NUL. The NUL view is built with an explicit
  // length of 5 because a literal alone would stop at the NUL. All of these must match nothing, so
  // only the whole, exact name counts.
  const std::string_view near_misses[] = {
      "",
      "Ring",
      "RING",
      "ring ",
      " ring",
      "rin",
      "rings",
      "Window_Frame",
      "window_frame ",
      "window-frame",
      "window_fram",
      "window_framE",
      "window_close\n",
      std::string_view("ring\0", 5),
      "plugin:window|start_dragging",
      "app_info_",
      "window_toggle_maximized",
  };
  for (std::string_view name : near_misses) {
    EXPECT_EQ(match_command(name), std::nullopt) << '"' << name << '"';
  }
}

// One call with its answers and the window it acts on.
struct CallFixture {
  // Collects every answer the responder sends, in order. The tests expect exactly one answer per
  // handled call.
  AnswerLog answers;
  // Shared so that the test can still read the fake's log and set its state after the call has
  // taken its own copy of the pointer. By default it passes the webview check and is not
  // maximized.
  std::shared_ptr<FakeCallingWindow> window = std::make_shared<FakeCallingWindow>();
  // Fake desktop that records the operations it is asked to run. Its defaults include a visible,
  // focused window and autostart off.
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();

  // Builds a call from the name, the arguments, this log's responder, the shared window, nullopt
  // for the fifth field and the desktop. It returns dispatch_command's result, which is true when
  // the call was handled. Each case makes a fresh fixture, so logs never carry over between cases.
  bool dispatch(std::string name, CommandArguments arguments) {
    CommandCall call{std::move(name), std::move(arguments), answers.responder(),
                     window,          std::nullopt,         desktop};
    return dispatch_command(std::move(call));
  }
};

// Crosses five window commands with six argument shapes, 30 dispatches in all. Every pairing must
// be handled, must answer exactly once and must run the same operations, so window commands never
// depend on what their arguments hold.
TEST(DispatchWindowCommands, RunAndAnswerOnceWhateverArgumentsCome) {
  struct Case {
    const char* name;
    CommandAnswer answer;
    Log operations;
  };
  // With the fake's default state (not maximized), window_frame only queries the maximized and
  // fullscreen flags. window_toggle_maximize queries, then maximizes, and answers true, which is
  // the state after the toggle.
  const Case cases[] = {
      // The close is only requested here; the platform queues it and the answer comes first.
      {"window_close", value("null"), {"request_close"}},
      {"window_frame",
       value(R"({"maximized":false,"fullscreen":false,"controls":"custom"})"),
       {"is_maximized", "is_fullscreen"}},
      {"window_minimize", value("null"), {"minimize"}},
      {"window_start_drag", value("null"), {"start_dragging"}},
      {"window_toggle_maximize", value("true"), {"is_maximized", "maximize"}},
  };
  // The shapes cover an object, an object with unrelated members, a bytes payload, empty bytes, a
  // JSON array and JSON null.
  const std::pair<const char*, CommandArguments> argument_forms[] = {
      {"empty object", parse("{}")},
      {"extra members", parse(R"({"maximized":true,"title":7,"force":"yes"})")},
      {"bytes payload", RawBytes{0x01, 0x02, 0xff}},
      {"empty bytes", RawBytes{}},
      {"not an object", parse("[1,2]")},
      {"null", parse("null")},
  };
  for (const Case& c : cases) {
    for (const auto& [form, arguments] : argument_forms) {
      // Names the command and argument shape, so a failure inside the nested loops points at the
      // exact pairing.
      SCOPED_TRACE(std::string(c.name) + " with " + form);
      CallFixture call;
      EXPECT_TRUE(call.dispatch(c.name, arguments));
      EXPECT_EQ(call.answers.answers, Answers{c.answer});
      EXPECT_EQ(call.window->log, c.operations);
    }
  }
}

// Starting maximized, the toggle calls unmaximize instead of maximize and answers false, the new
// state.
TEST(DispatchWindowCommands, ToggleAnswersFalseWhenItUnmaximizes) {
  CallFixture call;
  call.window->maximized = true;
  EXPECT_TRUE(call.dispatch("window_toggle_maximize", parse("{}")));
  EXPECT_EQ(call.answers.answers, Answers{value("false")});
  EXPECT_EQ(call.window->log, (Log{"is_maximized", "unmaximize"}));
}

TEST(DispatchWindowCommands, FailedWindowOperationsStillAnswerAsIfTheySucceeded) {
  CallFixture call;
  // The fake reports a failure for request_close. The page still gets the null answer and dispatch
  // still returns true, so window-operation errors never reach the caller.
  call.window->failing = {"request_close"};
  EXPECT_TRUE(call.dispatch("window_close", parse("{}")));
  EXPECT_EQ(call.answers.answers, Answers{value("null")});
}

// Each of these four window shapes must be rejected: a single webview under another label, a
// matching webview alongside a second one, a label mismatch, and no webview at all.
TEST(DispatchWindowCommands, NonWebviewWindowIsAnsweredWithAnErrorAndNothingRuns) {
  struct Case {
    const char* name;
    std::string label;
    std::vector<std::string> webviews;
  };
  const Case windows[] = {
      {"webview of another label", "main", {"other"}},
      {"a second webview of another label", "main", {"main", "popup"}},
      {"window label differs", "settings", {"main"}},
      {"no webview at all", "main", {}},
  };
  const char* commands[] = {"window_close", "window_frame", "window_minimize", "window_start_drag",
                            "window_toggle_maximize"};
  for (const Case& w : windows) {
    for (const char* command : commands) {
      SCOPED_TRACE(std::string(w.name) + ": " + command);
      CallFixture call;
      call.window->label = w.label;
      call.window->webviews = w.webviews;
      EXPECT_TRUE(call.dispatch(command, parse("{}")));
      // The error text is kNotWebviewWindowError for all five commands. The window log stays
      // empty, which shows the check runs before any window operation.
      EXPECT_EQ(call.answers.answers, Answers{error(std::string(kNotWebviewWindowError))});
      EXPECT_TRUE(call.window->log.empty());
    }
  }

  // A webview without a window.
  AnswerLog answers;
  // With a null window and a null desktop, the call is still handled and answered with the same
  // error.
  EXPECT_TRUE(dispatch_command(
      CommandCall{"window_frame", parse("{}"), answers.responder(), nullptr, std::nullopt, nullptr}));
  EXPECT_EQ(answers.answers, Answers{error(std::string(kNotWebviewWindowError))});
}

TEST(DispatchDesktopCommands, DecodeRunAndAnswerOnce) {
  struct Case {
    const char* name;
    const char* arguments;
    CommandAnswer answer;
    Log operations;
  };
  // ring drops the body and runs four operations. For set_unread, 4294967295, the largest u32, is
  // shown as 9999 in both the tooltip and the badge, while 0 clears the badge ("none") and leaves
  // the bare title in the tooltip. open_external accepts an upper-case scheme. Text with no scheme
  // and a tel: link are answered with errors and touch nothing on the desktop.
  const Case cases[] = {
      {"ring",
       R"({"title":"Ada calling","body":"ignored"})",
       value("null"),
       {"unminimize", "show", "request_user_attention", "post_notification"}},
      // The fake window is visible and focused: nothing is posted without force.
      {"notify", R"({"title":"t","body":"b"})", value("null"), {"is_visible", "is_focused"}},
      {"notify", R"({"title":"t","body":null,"force":null})", value("null"), {"is_visible", "is_focused"}},
      {"notify",
       R"({"title":"t","force":true})",
       value("null"),
       {"is_visible", "is_focused", "post_notification"}},
      {"set_unread",
       R"({"count":4294967295})",
       value("null"),
       {"set_tooltip Quillmarsh \u2014 9999 unread", "set_badge_count 9999"}},
      {"set_unread",
       R"({"count":0,"extra":"x"})",
       value("null"),
       {"set_tooltip Quillmarsh", "set_badge_count none"}},
      {"app_info",
       "{}",
       value(R"({"version":"1.0.2","os":"linux","autostart":false})"),
       {"autostart_enabled"}},
      {"open_external", R"({"url":"HTTPS://example.com/x"})", value("null"), {"open_url"}},
      {"open_external", R"({"url":"no scheme"})", error("Not a link."), {}},
      {"open_external", R"({"url":"tel:+1"})", error("Only web and email links open outside the app."), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
    CallFixture call;
    // A fresh fixture per case keeps the desktop log limited to this one call.
    EXPECT_TRUE(call.dispatch(c.name, parse(c.arguments)));
    EXPECT_EQ(call.answers.answers, Answers{c.answer});
    EXPECT_EQ(call.desktop->log, c.operations);
    // These commands act on the window "main" by label, never on the calling window.
    EXPECT_TRUE(call.window->log.empty());
  }
}

// Every bad argument must produce the single answer "invalid args `key` for command `name`:
// reason", and nothing may run on the desktop. For set_unread the rejected counts include -1, 2.5,
// 4294967296 (one past the u32 maximum), 1e3 (integral but written with an exponent), a string,
// null and true. A bytes payload is rejected even when its bytes are braces.
TEST(DispatchDesktopCommands, ArgumentErrorsAreAnsweredBeforeAnythingRuns) {
  struct Case {
    const char* name;
    CommandArguments arguments;
    const char* key;
    // The reason is left empty here when it comes from the JSON reader, so the test does not copy
    // that reader's wording.
    const char* reason;  // nullptr: the JSON reader's own description of the member under `key`
  };
  const RawBytes bytes{'{', '}'};
  const Case cases[] = {
      {"ring", parse("{}"), "title", "command ring missing required key title"},
      {"ring", parse(R"({"title":null})"), "title", nullptr},
      {"ring", parse(R"({"title":7})"), "title", nullptr},
      {"ring", parse(R"({"title":["a"]})"), "title", nullptr},
      {"ring", bytes, "title",
       "command ring expected a value for key title but the IPC call used a bytes payload"},
      {"notify", parse(R"({"body":"b"})"), "title", "command notify missing required key title"},
      {"notify", parse(R"({"title":"t","body":42})"), "body", nullptr},
      {"notify", parse(R"({"title":"t","body":{}})"), "body", nullptr},
      {"notify", parse(R"({"title":"t","force":"true"})"), "force", nullptr},
      {"notify", parse(R"({"title":"t","force":1})"), "force", nullptr},
      // Arguments are decoded in order: the title's error comes before the force's.
      {"notify", parse(R"({"title":false,"force":"x"})"), "title", nullptr},
      {"notify", bytes, "title",
       "command notify expected a value for key title but the IPC call used a bytes payload"},
      {"set_unread", parse("{}"), "count", "command set_unread missing required key count"},
      {"set_unread", parse(R"({"count":-1})"), "count", nullptr},
      {"set_unread", parse(R"({"count":2.5})"), "count", nullptr},
      {"set_unread", parse(R"({"count":4294967296})"), "count", nullptr},
      {"set_unread", parse(R"({"count":1e3})"), "count", nullptr},
      {"set_unread", parse(R"({"count":"12"})"), "count", nullptr},
      {"set_unread", parse(R"({"count":null})"), "count", nullptr},
      {"set_unread", parse(R"({"count":true})"), "count", nullptr},
      {"open_external", parse("{}"), "url", "command open_external missing required key url"},
      {"open_external", parse(R"({"url":null})"), "url", nullptr},
      {"open_external", parse(R"({"url":{"href":"https://example.com"}})"), "url", nullptr},
      {"open_external", bytes, "url",
       "command open_external expected a value for key url but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    // The trace shows "bytes" for a bytes payload and the dumped JSON otherwise.
    SCOPED_TRACE(std::string(c.name) + " " +
                 (std::holds_alternative<RawBytes>(c.arguments)
                      ? "bytes"
                      : json::dump(std::get<nlohmann::json>(c.arguments))));
    // When the case gives no reason, it is taken from the JSON reader that matches the key. count
    // uses read_u32, force uses read_optional_bool, body uses read_optional_string, and title and
    // url use read_string. These mirror the decoders the dispatcher is expected to apply to each
    // key.
    std::string reason;
    if (c.reason != nullptr) {
      reason = c.reason;
    } else {
      const nlohmann::json& member = std::get<nlohmann::json>(c.arguments).at(c.key);
      if (std::string_view(c.key) == "count") reason = json::read_u32(member).error().message;
      if (std::string_view(c.key) == "force") reason = json::read_optional_bool(member).error().message;
      if (std::string_view(c.key) == "body") reason = json::read_optional_string(member).error().message;
      if (std::string_view(c.key) == "title" || std::string_view(c.key) == "url") {
        reason = json::read_string(member).error().message;
      }
    }
    CallFixture call;
    // Makes the fake window invisible, unlike the default, so visibility is not what holds back an
    // unforced notify. The empty operation log and empty notification list then show that decoding
    // alone stopped each call.
    call.desktop->visible = false;
    EXPECT_TRUE(call.dispatch(c.name, c.arguments));
    EXPECT_EQ(call.answers.answers, Answers{error("invalid args `" + std::string(c.key) + "` for command `" +
                                                  c.name + "`: " + reason)});
    EXPECT_TRUE(call.desktop->log.empty());
    EXPECT_TRUE(call.desktop->notifications.empty());
  }
}

TEST(DispatchDesktopCommands, AppInfoIgnoresItsArguments) {
  // Both a bytes payload and a JSON array are accepted. The answer reflects only the fake's state,
  // here autostart set to true.
  for (const CommandArguments& arguments :
       {CommandArguments(RawBytes{1, 2}), CommandArguments(parse("[1]"))}) {
    CallFixture call;
    call.desktop->autostart = true;
    EXPECT_TRUE(call.dispatch("app_info", arguments));
    EXPECT_EQ(call.answers.answers, Answers{value(R"({"version":"1.0.2","os":"linux","autostart":true})")});
  }
}

TEST(DispatchCommand, LeavesUnhandledCallsUntouchedAndUnanswered) {
  // None of these names matches a command. The arguments carry both title and count, so a loose
  // match would have had enough data to run.
  const char* names[] = {// Names that match no command.
                         "Window_Close", "window_close ", "unknown", "plugin:window|start_dragging", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    AnswerLog answers;
    auto window = std::make_shared<FakeCallingWindow>();
    auto desktop = std::make_shared<FakeDesktop>();
    CommandCall call{name,   parse(R"({"title":"x","count":1})"), answers.responder(), window, std::nullopt,
                     desktop};
    // A false return means the call was not handled. No answer is sent, neither fake is touched,
    // the responder stays pending and the name is intact, so the caller can still answer the call
    // itself.
    EXPECT_FALSE(dispatch_command(std::move(call)));
    EXPECT_TRUE(answers.answers.empty());
    EXPECT_TRUE(window->log.empty());
    EXPECT_TRUE(desktop->log.empty());
    // The caller still holds the call and can answer it itself.
    EXPECT_TRUE(call.responder.pending());  // NOLINT(bugprone-use-after-move): untouched by contract
    EXPECT_EQ(call.name, name);
  }
}

// Moving a Responder moves its channel. The moved-from object reports not pending, and its answer
// reaches nothing. The destination sends only its first answer ("boom") and drops the later value,
// leaving the log with that single error.
TEST(Responder, AnswersOnceAndMovesTheChannel) {
  AnswerLog answers;
  Responder first = answers.responder();
  Responder second = std::move(first);
  EXPECT_FALSE(first.pending());  // NOLINT(bugprone-use-after-move)
  first.answer_value("null");
  EXPECT_TRUE(second.pending());
  second.answer_error("boom");
  second.answer_value("true");
  EXPECT_FALSE(second.pending());
  EXPECT_EQ(answers.answers, Answers{error("boom")});
}

// How a reader's outcome reads in a table: "value <json>" or "error <text>".
enum class Reader { kText, kOptionalText, kOptionalBool, kU32 };

// Calls the shared reader picked by `reader` with the command, arguments and key. A success
// becomes "value " plus the dumped JSON, and a failure becomes "error " plus the message.
std::string outcome(Reader reader, std::string_view command, const CommandArguments& arguments,
                    std::string_view key) {
  auto show = [](const auto& result, auto to_json) {
    return result.ok() ? "value " + json::dump(to_json(result.value())) : "error " + result.error().message;
  };
  // An empty optional becomes JSON null, so an absent optional member reads as "value null".
  auto optional_json = [](const auto& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  auto plain_json = [](const auto& v) { return nlohmann::json(v); };
  switch (reader) {
    case Reader::kText:
      return show(read_text_arg(command, arguments, key), plain_json);
    case Reader::kOptionalText:
      return show(read_optional_text_arg(command, arguments, key), optional_json);
    case Reader::kOptionalBool:
      return show(read_optional_bool_arg(command, arguments, key), optional_json);
    case Reader::kU32:
      return show(read_u32_arg(command, arguments, key), plain_json);
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

// The JSON reader's own reason for `member`, which an argument error carries unchanged.
std::string json_reason(Reader reader, const nlohmann::json& member) {
  // Runs the plain JSON reader directly on the member and takes its error message. Callers pass
  // only members that this reader rejects.
  switch (reader) {
    case Reader::kText:
      return json::read_string(member).error().message;
    case Reader::kOptionalText:
      return json::read_optional_string(member).error().message;
    case Reader::kOptionalBool:
      return json::read_optional_bool(member).error().message;
    case Reader::kU32:
      return json::read_u32(member).error().message;
  }
  return "";
}

struct ReadCase {
  Reader reader;
  const char* command;
  const char* key;
  const char* arguments;  // JSON text
  // "mismatch" is expanded at run time into the full argument error, built around json_reason's
  // message for the member under the key.
  const char* expected;   // "value …", "error …", or "mismatch": the JSON reader's reason for the member
};

TEST(ArgumentReaders, DecodeOrAnswerTheArgumentError) {
  // Text: an empty string is a valid value. A key that differs in case, a top-level array and a
  // top-level string all count as a missing key. Optional text: a missing member, a null member,
  // and even a top-level null argument all give null. Optional bool accepts only JSON true and
  // false. u32 accepts only plain integer literals from 0 to 4294967295.
  const ReadCase cases[] = {
      // Text.
      {Reader::kText, "ring", "title", R"({"title":"Incoming call"})", R"(value "Incoming call")"},
      {Reader::kText, "ring", "title", R"({"title":""})", R"(value "")"},
      {Reader::kText, "ring", "title", "{}",
       "error invalid args `title` for command `ring`: command ring missing required key title"},
      {Reader::kText, "ring", "title", R"({"Title":"x"})",
       "error invalid args `title` for command `ring`: command ring missing required key title"},
      {Reader::kText, "ring", "title", R"(["title"])",
       "error invalid args `title` for command `ring`: command ring missing required key title"},
      {Reader::kText, "open_external", "url", R"("https://example.com")",
       "error invalid args `url` for command `open_external`: command open_external missing required key "
       "url"},
      {Reader::kText, "ring", "title", R"({"title":null})", "mismatch"},
      {Reader::kText, "ring", "title", R"({"title":42})", "mismatch"},
      {Reader::kText, "open_external", "url", R"({"url":["https://example.com"]})", "mismatch"},
      // Optional text.
      {Reader::kOptionalText, "notify", "body", "{}", "value null"},
      {Reader::kOptionalText, "notify", "body", R"({"body":null})", "value null"},
      {Reader::kOptionalText, "notify", "body", R"({"body":"Two new invoices"})",
       R"(value "Two new invoices")"},
      {Reader::kOptionalText, "begin_browser_sign_in", "provider", "null", "value null"},
      {Reader::kOptionalText, "notify", "body", R"({"body":false})", "mismatch"},
      // Optional boolean.
      {Reader::kOptionalBool, "notify", "force", "{}", "value null"},
      {Reader::kOptionalBool, "notify", "force", R"({"force":null})", "value null"},
      {Reader::kOptionalBool, "notify", "force", R"({"force":true})", "value true"},
      {Reader::kOptionalBool, "notify", "force", R"({"force":false})", "value false"},
      {Reader::kOptionalBool, "notify", "force", R"({"force":"true"})", "mismatch"},
      {Reader::kOptionalBool, "notify", "force", R"({"force":1})", "mismatch"},
      // Unsigned 32-bit integer.
      {Reader::kU32, "set_unread", "count", R"({"count":0})", "value 0"},
      {Reader::kU32, "set_unread", "count", R"({"count":4294967295})", "value 4294967295"},
      {Reader::kU32, "set_unread", "count", "{}",
       "error invalid args `count` for command `set_unread`: command set_unread missing required key count"},
      {Reader::kU32, "set_unread", "count", R"({"count":-1})", "mismatch"},
      {Reader::kU32, "set_unread", "count", R"({"count":2.5})", "mismatch"},
      {Reader::kU32, "set_unread", "count", R"({"count":4294967296})", "mismatch"},
      {Reader::kU32, "set_unread", "count", R"({"count":1e2})", "mismatch"},
      {Reader::kU32, "set_unread", "count", R"({"count":"3"})", "mismatch"},
      {Reader::kU32, "set_unread", "count", R"({"count":null})", "mismatch"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key + " " + c.arguments);
    const nlohmann::json arguments = parse(c.arguments);
    std::string expected = c.expected;
    // Requiring a non-empty reason keeps an empty message from making the expanded error match too
    // easily.
    if (expected == "mismatch") {
      const std::string reason = json_reason(c.reader, arguments.at(c.key));
      EXPECT_FALSE(reason.empty());
      expected = "error invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: " + reason;
    }
    EXPECT_EQ(outcome(c.reader, c.command, arguments, c.key), expected);
  }
}

// For an empty and a non-empty bytes payload alike, all four readers fail with the same message,
// naming the command and key and saying the call used a bytes payload.
TEST(ArgumentReaders, BytesPayloadFailsEveryRead) {
  const std::pair<Reader, const char*> reads[] = {{Reader::kText, "url"},
                                                  {Reader::kOptionalText, "provider"},
                                                  {Reader::kOptionalBool, "force"},
                                                  {Reader::kU32, "count"}};
  for (const RawBytes& bytes : {RawBytes{}, RawBytes{'{', '}'}}) {
    for (const auto& [reader, key] : reads) {
      SCOPED_TRACE(key);
      EXPECT_EQ(outcome(reader, "open_external", bytes, key),
                "error invalid args `" + std::string(key) +
                    "` for command `open_external`: command open_external " + "expected a value for key " +
                    key + " but the IPC call used a bytes payload");
    }
  }
}

}  // namespace
}  // namespace qm::shell
