#include "platform/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace qm::platform::bridge {
namespace {

TEST(BridgeRequest, ReadsTheCommandAndItsArguments) {
  struct Case {
    const char* text;
    std::string command;
    const char* json;  // the arguments as JSON, or nullptr for bytes
    PageCommandBytes bytes;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"window_frame","args":{}})", "window_frame", "{}", {}},
      {R"({"id":2,"cmd":"set_unread","args":{"count":3,"extra":[null]}})",
       "set_unread",
       R"({"count":3,"extra":[null]})",
       {}},
      // Any JSON value is handed on; the dispatcher decides what a value that is not an object means.
      {R"({"id":3,"cmd":"ring","args":"text"})", "ring", R"("text")", {}},
      // The name exactly as sent: case, blanks and escapes are kept.
      {R"({"id":4,"cmd":"Set_unread ","args":{}})", "Set_unread ", "{}", {}},
      {R"({"id":5,"cmd":"a\u0000b","args":null})", std::string("a\0b", 3), "null", {}},
      {R"({"id":6,"cmd":"notify","bytes":"AAH/gA=="})", "notify", nullptr, {0x00, 0x01, 0xff, 0x80}},
      {R"({"id":7,"cmd":"notify","bytes":""})", "notify", nullptr, {}},
  };
  for (const Case& c : cases) {
    Result<Request> request = read_request(c.text);
    ASSERT_TRUE(request.ok()) << c.text;
    EXPECT_EQ(request->command, c.command) << c.text;
    if (c.json != nullptr) {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(request->arguments)) << c.text;
      EXPECT_EQ(std::get<nlohmann::json>(request->arguments), nlohmann::json::parse(c.json)) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<PageCommandBytes>(request->arguments)) << c.text;
      EXPECT_EQ(std::get<PageCommandBytes>(request->arguments), c.bytes) << c.text;
    }
  }
}

TEST(BridgeRequest, MalformedRequestsAreRefusedWithOneText) {
  const char* cases[] = {
      "",
      "not json",
      R"({"id":1,"cmd":"ring","args":{})",  // truncated
      "[1,2]",
      R"("window_frame")",
      R"({"id":1,"args":{}})",
      R"({"id":1,"cmd":7,"args":{}})",
      R"({"id":1,"cmd":null,"args":{}})",
      R"({"id":1,"cmd":"ring"})",  // neither arguments nor bytes
      R"({"id":1,"cmd":"ring","bytes":[1,2]})",
  };
  for (const char* text : cases) {
    Result<Request> request = read_request(text);
    ASSERT_FALSE(request.ok()) << text;
    EXPECT_EQ(request.error().message, "malformed page-command request") << text;
  }
}

// A bytes payload that is not Base64 is refused: the call must not run with whatever a lenient
// decoder would make of it.
TEST(BridgeRequest, BytesThatAreNotBase64AreRefusedAsMalformed) {
  const char* payloads[] = {
      "!!!not base64***",
      "AAH/gA",        // padding missing
      "AA=H/gA=",      // padding inside
      "AAH/gA==AAAA",  // data after the padding
      "AAH_gA==",      // the URL-safe alphabet
      "AAH/ gA==",     // a blank
      "AAH/gA==\\n",   // a line break (escaped in the JSON text)
  };
  for (const char* payload : payloads) {
    const std::string text = std::string(R"({"id":1,"cmd":"notify","bytes":")") + payload + "\"}";
    Result<Request> request = read_request(text);
    ASSERT_FALSE(request.ok()) << text;
    EXPECT_EQ(request.error().message, "malformed page-command request") << text;
  }
}

TEST(BridgeAnswer, IsAlwaysJsonThePageCanRead) {
  using Kind = PageCommandAnswer::Kind;
  const std::pair<PageCommandAnswer, std::string> cases[] = {
      {{Kind::kValue, "null"}, "[1,null]"},
      {{Kind::kValue, "true"}, "[1,true]"},
      {{Kind::kValue, R"({"maximized":false,"fullscreen":false,"controls":"custom"})"},
       R"([1,{"maximized":false,"fullscreen":false,"controls":"custom"}])"},
      {{Kind::kError, "Command ring not found"}, R"([0,"Command ring not found"])"},
      {{Kind::kError, "quote \" backslash \\ newline \n"}, R"([0,"quote \" backslash \\ newline \n"])"},
      {{Kind::kError, ""}, R"([0,""])"},
      // Text that is not UTF-8 still makes a readable answer.
      {{Kind::kError, "bad \xff byte"}, "[0,\"bad \xef\xbf\xbd byte\"]"},
      // A value that is not JSON would leave the page unable to settle its call: it becomes an error.
      {{Kind::kValue, "{\"open\":"}, R"([0,"the command answered with malformed JSON"])"},
      {{Kind::kValue, ""}, R"([0,"the command answered with malformed JSON"])"},
      {{Kind::kValue, "1] , [2"}, R"([0,"the command answered with malformed JSON"])"},
  };
  for (const auto& [answer, text] : cases) EXPECT_EQ(answer_text(answer), text) << answer.text;
}

TEST(BridgeCallingPage, OnlyTheWebviewsCurrentPageMayCall) {
  struct Case {
    const char* reported;
    const char* current;
    bool same;
  };
  const Case cases[] = {
      {"qmapp://localhost/index.html", "qmapp://localhost/index.html", true},
      {"https://app.quillmarsh.com/dashboard", "https://app.quillmarsh.com/dashboard", true},
      // The same document after a change of its fragment only.
      {"https://app.quillmarsh.com/dashboard#inbox", "https://app.quillmarsh.com/dashboard", true},
      {"https://app.quillmarsh.com/dashboard", "https://app.quillmarsh.com/dashboard#a", true},
      // Differences in spelling that name the same address.
      {"HTTPS://APP.quillmarsh.com:443/dashboard", "https://app.quillmarsh.com/dashboard", true},
      // A document that is no longer shown: the webview has moved on.
      {"https://app.quillmarsh.com/dashboard", "https://checkout.stripe.com/pay", false},
      {"https://checkout.stripe.com/pay", "https://app.quillmarsh.com/dashboard", false},
      {"https://app.quillmarsh.com/dashboard", "https://app.quillmarsh.com/settings", false},
      {"https://app.quillmarsh.com/dashboard?a=1", "https://app.quillmarsh.com/dashboard", false},
      {"qmapp://localhost/index.html", "https://app.quillmarsh.com/dashboard", false},
      // Nothing shown, or addresses that do not parse.
      {"https://app.quillmarsh.com/dashboard", "", false},
      {"", "https://app.quillmarsh.com/dashboard", false},
      {"not a url", "not a url", false},
  };
  for (const Case& c : cases) {
    Result<Url> page = calling_page(c.reported, c.current);
    EXPECT_EQ(page.ok(), c.same) << c.reported << " / " << c.current;
    if (page.ok()) {
      EXPECT_EQ(page->href(), Url::parse(c.reported)->href());
    }
  }
}

TEST(BridgeTexts, NameTheCommandExactlyAsSent) {
  EXPECT_EQ(refusal_text("set_unread"), "Command set_unread not allowed by ACL");
  EXPECT_EQ(refusal_text("Set_unread "), "Command Set_unread  not allowed by ACL");
  EXPECT_EQ(not_found_text("ring"), "Command ring not found");
}

}  // namespace
}  // namespace qm::platform::bridge
