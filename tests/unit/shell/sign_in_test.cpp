/*
 * Tests the browser sign-in flow. A 48-byte random draw becomes a 64-character base64url verifier,
 * and its challenge, the 43-character base64url SHA-256 of the verifier, is checked against
 * Python's standard library. begin_browser_sign_in stores the verifier in a PendingVerifier and
 * opens the sign-in page with the challenge and any accepted provider. complete_browser_sign_in
 * takes that verifier once and navigates to the redeem endpoint with the code from the return
 * link. The fakes record opened links and supply known fills, so each expected verifier can be
 * recomputed.
 */
#include "shell/sign_in.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <numeric>

#include "base/digest.h"
#include "base/json.h"

namespace qm::shell {
namespace {

Url base_url() { return Url::parse("https://app.quillmarsh.test").value(); }

// base64url(SHA-256(text)) as Python's standard library computes it, independent of our own code.
std::string python_challenge(const std::string& verifier) {
  // The verifier goes unquoted onto the shell command line, and rstrip("=") drops padding so the
  // output has the same unpadded form.
  const std::string command =
      "python3 -c 'import base64,hashlib,sys; "
      "print(base64.urlsafe_b64encode(hashlib.sha256(sys.argv[1].encode()).digest()).decode().rstrip(\"=\"))'"
      " " +
      verifier;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  // An empty string on popen failure makes the comparison fail instead of crashing the test.
  if (!pipe) return "";
  std::string out;
  char buffer[128];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Accepts only the URL-safe alphabet, with no = padding. The empty string also passes.
bool is_base64url(std::string_view text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string_view::npos;
}

TEST(SignInSecrets, VerifierAndChallengeHaveTheirLengthsAlphabetAndRelation) {
  // Four fills: all zero, all 0xff, a run from 0xd0 and random bytes. 48 bytes are 384 bits,
  // exactly 64 six-bit characters. The 32 SHA-256 bytes give 44 padded characters, which is 43
  // once the = is dropped.
  std::vector<std::array<std::uint8_t, 48>> fills(4);
  fills[1].fill(0xff);
  std::iota(fills[2].begin(), fills[2].end(), std::uint8_t{0xd0});  // bytes that encode to "-" and "_"
  random_bytes(fills[3]);
  for (const auto& bytes : fills) {
    const std::string verifier = verifier_from(bytes);
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_TRUE(is_base64url(verifier)) << verifier;
    const std::string challenge = challenge_for(verifier);
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(is_base64url(challenge)) << challenge;
    EXPECT_EQ(challenge, python_challenge(verifier)) << verifier;
  }
  // All-zero bits map to 'A' and all-one bits to '_', the first and last characters of the
  // base64url alphabet.
  EXPECT_EQ(verifier_from(fills[0]), std::string(64, 'A'));
  EXPECT_EQ(verifier_from(fills[1]), std::string(64, '_'));
}

// Records the links it is asked to open, and fails when told to.
struct RecordingOpener : platform::LinkOpener {
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  // The URL is recorded before the failure check, so a failed opening still appears in opened.
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (failure) return Error{*failure};
    return {};
  }
};

struct SignInFixture {
  PendingVerifier pending;
  RecordingOpener opener;
  // Each draw fills with next and then increments it. The first draw is therefore all zeros and
  // the second all ones, which is how the tests recompute the verifiers.
  std::uint8_t next = 0;
  // Each draw gives a different, known fill.
  RandomSource random = [this](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), next);
    ++next;
  };

  // All calls share the fixture's pending verifier, opener and draw counter, so a second call in
  // one test sees the state the first one left.
  CommandAnswer begin(std::string_view arguments_json) {
    Result<nlohmann::json> arguments = json::parse(arguments_json);
    EXPECT_TRUE(arguments.ok()) << arguments_json;
    return begin_browser_sign_in(CommandArguments(arguments.value()), pending, opener, random, base_url());
  }
};

TEST(BeginBrowserSignIn, OpensTheSignInPageWithTheChallengeAndAnAcceptedProvider) {
  struct Case {
    std::string arguments;
    std::string query_tail;  // after the challenge
  };
  // Only the exact lowercase names google, microsoft and sso add a provider parameter. Other
  // strings, null, a missing key or unrelated keys still open the page, just without one.
  const std::vector<Case> cases = {
      {R"({"provider":"google"})", "&provider=google"},
      {R"({"provider":"microsoft"})", "&provider=microsoft"},
      {R"({"provider":"sso"})", "&provider=sso"},
      {R"({"provider":"Google"})", ""},
      {R"({"provider":"github"})", ""},
      {R"({"provider":""})", ""},
      {R"({"provider":"google "})", ""},
      {R"({"provider":null})", ""},
      {R"({})", ""},
      {R"({"other":1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    SignInFixture f;
    // Success answers with the JSON text null. The expected verifier comes from zeros because each
    // new fixture's first draw is all zero.
    EXPECT_EQ(f.begin(c.arguments), (CommandAnswer{CommandAnswer::Kind::kValue, "null"}));
    ASSERT_EQ(f.opener.opened.size(), 1u);
    std::array<std::uint8_t, 48> zeros{};
    const std::string verifier = verifier_from(zeros);
    EXPECT_EQ(f.opener.opened[0], "https://app.quillmarsh.test/desktop/sign-in?challenge=" +
                                      challenge_for(verifier) + c.query_tail);
    EXPECT_EQ(f.pending.take(), verifier);
  }
}

TEST(BeginBrowserSignIn, AProviderOfAnotherTypeIsAnArgumentErrorThatChangesNothing) {
  // Number, object, array and boolean providers are error answers that name the argument and the
  // command. Nothing is opened, and the earlier verifier survives.
  for (const char* arguments : {R"({"provider":1})", R"({"provider":{"name":"google"}})",
                                R"({"provider":["google"]})", R"({"provider":true})"}) {
    SCOPED_TRACE(arguments);
    SignInFixture f;
    f.pending.replace("earlier");
    const CommandAnswer answer = f.begin(arguments);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::kError);
    EXPECT_TRUE(answer.text.starts_with("invalid args `provider` for command `begin_browser_sign_in`: "))
        << answer.text;
    EXPECT_TRUE(f.opener.opened.empty());
    EXPECT_EQ(f.pending.take(), "earlier");
  }
  SignInFixture f;
  // Raw bytes in place of a JSON object are also an error: nothing is opened and no verifier is
  // stored.
  const CommandAnswer bytes =
      begin_browser_sign_in(CommandArguments(RawBytes{1, 2}), f.pending, f.opener, f.random, base_url());
  EXPECT_EQ(bytes.kind, CommandAnswer::Kind::kError);
  EXPECT_TRUE(f.opener.opened.empty());
  EXPECT_EQ(f.pending.take(), std::nullopt);
}

// The opener's error text becomes the answer word for word, yet the verifier from the first draw
// stays pending.
TEST(BeginBrowserSignIn, AFailedOpeningAnswersItsTextAndKeepsTheVerifier) {
  SignInFixture f;
  f.opener.failure = "No application is set up to open the link.";
  EXPECT_EQ(f.begin(R"({"provider":"sso"})"),
            (CommandAnswer{CommandAnswer::Kind::kError, "No application is set up to open the link."}));
  std::array<std::uint8_t, 48> zeros{};
  EXPECT_EQ(f.pending.take(), verifier_from(zeros));
}

// The second call's all-ones verifier replaces the first. take then empties the slot, so a second
// take gives nothing.
TEST(BeginBrowserSignIn, ALaterCallReplacesTheVerifier) {
  SignInFixture f;
  (void)f.begin("{}");
  (void)f.begin("{}");
  std::array<std::uint8_t, 48> ones{};
  ones.fill(1);
  EXPECT_EQ(f.pending.take(), verifier_from(ones));
  EXPECT_EQ(f.pending.take(), std::nullopt);
}

TEST(FindCode, FirstCodePairDecoded) {
  struct Case {
    std::optional<std::string> query;
    std::optional<std::string> code;
  };
  // find_code takes the first pair whose decoded name is exactly code, decoding + as a space along
  // with percent escapes. A bare name gives an empty value, and the name match is case-sensitive.
  // An escaped = is not a separator, and an invalid escape decodes to the UTF-8 bytes of U+FFFD.
  const std::vector<Case> cases = {
      {"code=abc", "abc"},
      {"code=a+b%2B", "a b+"},
      {"code=", ""},
      {"code", ""},
      {"code=1&code=2", "1"},
      {"state=x&code=2", "2"},
      {"&&code=x&", "x"},
      {"c%6Fde=x", "x"},
      {"Code=x", std::nullopt},
      {"code%3Dx", std::nullopt},
      {"state=x", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"code=%FF", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_code(c.query), c.code) << c.query.value_or("(no query)");
  }
}

TEST(CompleteBrowserSignIn, RedeemsAPendingVerifierOnceWithTheCodeAsWritten) {
  struct Case {
    std::string link;
    std::optional<std::string> redeem_query;  // nothing: no navigation
  };
  // The redeem query form-encodes the decoded code again, so a space becomes + while &, + and
  // non-ASCII bytes become percent escapes. The verifier is appended after it. A link without a
  // code still uses up the verifier.
  const std::vector<Case> cases = {
      {"quillmarsh://auth/callback?code=abc", "code=abc&verifier=V"},
      // A plus is a space and goes back as a plus; an escaped plus stays escaped.
      {"quillmarsh://auth/callback?code=a+b%2B", "code=a+b%2B&verifier=V"},
      {"quillmarsh://auth/callback?code=", "code=&verifier=V"},
      {"quillmarsh://auth/callback?code=1&code=2", "code=1&verifier=V"},
      {"quillmarsh://auth/callback?code=caf%C3%A9%20%26x", "code=caf%C3%A9+%26x&verifier=V"},
      {"quillmarsh://auth/callback?state=1", std::nullopt},
      {"quillmarsh://auth/callback", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    PendingVerifier pending;
    pending.replace("V");
    std::vector<std::string> navigated;
    const Url link = Url::parse(c.link).value();
    auto navigate = [&](const Url& url) { navigated.push_back(url.href()); };
    complete_browser_sign_in(link, pending, base_url(), navigate);
    // The verifier is gone in every case, so the same link a second time does nothing.
    EXPECT_EQ(pending.take(), std::nullopt);
    complete_browser_sign_in(link, pending, base_url(), navigate);
    if (c.redeem_query) {
      EXPECT_EQ(navigated, std::vector<std::string>{
                               "https://app.quillmarsh.test/api/v1/auth/desktop/redeem?" + *c.redeem_query});
    } else {
      EXPECT_TRUE(navigated.empty());
    }
  }
}

// With no verifier pending, even a well-formed code link leads to no navigation.
TEST(CompleteBrowserSignIn, NothingPendingNothingRedeemed) {
  PendingVerifier pending;
  bool navigated = false;
  complete_browser_sign_in(Url::parse("quillmarsh://auth/callback?code=x").value(), pending, base_url(),
                           [&](const Url&) { navigated = true; });
  EXPECT_FALSE(navigated);
}

}  // namespace
}  // namespace qm::shell
