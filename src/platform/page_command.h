// The slot through which pages call the program: the page-command bridge hands each permitted call
// to the application's one page-command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "platform/window.h"

namespace qm::platform {

// A call's arguments: a JSON value (normally an object keyed by argument name), or raw bytes.
using PageCommandBytes = std::vector<std::uint8_t>;
using PageCommandArguments = std::variant<nlohmann::json, PageCommandBytes>;

// What the page's promise settles with.
struct PageCommandAnswer {
  enum class Kind { kValue, kError };
  Kind kind = Kind::kValue;
  // kValue: compact JSON text ("null", "true", an object). kError: the text the page's call is
  // rejected with, unchanged.
  std::string text;

  friend bool operator==(const PageCommandAnswer&, const PageCommandAnswer&) = default;
};

// The answer of a responder that was dropped without being answered: the page's promise still settles.
inline constexpr std::string_view kUnansweredCallError = "the command ended without an answer";

// The one-shot answer channel back to the calling page. It may be answered from any thread; the
// answer is delivered on the main thread. Only the first answer counts. A responder that goes away
// unanswered settles the call with kUnansweredCallError, so no page waits forever.
class PageCommandResponder {
 public:
  // Runs once, on the main thread, with the call's one answer.
  using Deliver = std::function<void(PageCommandAnswer)>;

  PageCommandResponder() = default;
  explicit PageCommandResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
  PageCommandResponder(PageCommandResponder&& other) noexcept;
  // The responder that is replaced settles as if dropped.
  PageCommandResponder& operator=(PageCommandResponder&& other) noexcept;
  PageCommandResponder(const PageCommandResponder&) = delete;
  PageCommandResponder& operator=(const PageCommandResponder&) = delete;
  ~PageCommandResponder();

  bool pending() const { return static_cast<bool>(deliver_); }

  void answer(PageCommandAnswer answer);
  void answer_value(std::string compact_json) {
    answer(PageCommandAnswer{PageCommandAnswer::Kind::kValue, std::move(compact_json)});
  }
  void answer_error(std::string text) {
    answer(PageCommandAnswer{PageCommandAnswer::Kind::kError, std::move(text)});
  }

 private:
  Deliver deliver_;
};

// One call of a page command, as the bridge hands it over after the permission check.
struct PageCommandCall {
  std::string command;  // exactly as the page sent it
  PageCommandArguments arguments;
  std::string webview_label;
  std::string window_label;
  // The calling webview and the window that holds it; absent only in calls made up by tests.
  std::optional<Webview> webview;
  std::optional<Window> window;
  Url page_url;  // the calling document's address
  PageCommandResponder responder;
};

// Returns true when the handler recognised the command: it has answered the call, or taken the
// responder to answer later. Returns false when the name matched nothing; the bridge then answers
// "Command {} not found" through the responder that is left in the call.
using PageCommandHandler = std::function<bool(PageCommandCall&& call)>;

}  // namespace qm::platform
