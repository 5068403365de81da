/*
 * Carries out the browser sign-in round trip. begin_browser_sign_in draws 48 random bytes into a
 * verifier, stores it in the shared PendingVerifier, and opens the web app's sign-in page with the
 * verifier's SHA-256 challenge. complete_browser_sign_in later reads the return link's code, takes
 * the stored verifier, and loads the redeem address carrying both. A begin must come before its
 * complete, since the complete only navigates while a verifier is pending.
 */
#include "shell/sign_in.h"

#include <algorithm>

#include "base/digest.h"
#include "base/form_urlencoded.h"

namespace qm::shell {
namespace {

constexpr std::string_view kCommand = "begin_browser_sign_in";

// Keeps base's scheme, host and port, and replaces only the path and the query.
Url with_path_and_query(const Url& base, std::string_view path, const form_urlencoded::Pairs& pairs) {
  Url address = base;
  address.set_pathname(path);
  address.set_query(form_urlencoded::serialize(pairs));
  return address;
}

}  // namespace

// 48 bytes are a multiple of three, so they encode to exactly 64 characters with no padding to
// drop.
std::string verifier_from(std::span<const std::uint8_t, 48> random) {
  return base64url_encode_unpadded(random);
}

// The digest is 32 bytes, so the challenge is 43 characters.
std::string challenge_for(std::string_view verifier) {
  const Sha256Digest digest = sha256(verifier);
  return base64url_encode_unpadded(digest);
}

// A provider outside kSignInProviders is dropped rather than refused, so the sign-in goes ahead
// without one.
std::optional<std::string> accepted_provider(const std::optional<std::string>& provider) {
  if (!provider) return std::nullopt;
  if (std::find(kSignInProviders.begin(), kSignInProviders.end(), *provider) == kSignInProviders.end()) {
    return std::nullopt;
  }
  return provider;
}

// For example, challenge "abc" with no provider gives base's origin, path /desktop/sign-in and
// query challenge=abc.
Url sign_in_address(const Url& base, std::string_view challenge, const std::optional<std::string>& provider) {
  form_urlencoded::Pairs pairs = {{"challenge", std::string(challenge)}};
  if (provider) pairs.emplace_back("provider", *provider);
  return with_path_and_query(base, "/desktop/sign-in", pairs);
}

Url redeem_address(const Url& base, std::string_view code, std::string_view verifier) {
  return with_path_and_query(base, "/api/v1/auth/desktop/redeem",
                             {{"code", std::string(code)}, {"verifier", std::string(verifier)}});
}

// The first "code" pair wins; a missing query or one without a code gives nothing.
std::optional<std::string> find_code(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  for (auto& [name, value] : form_urlencoded::parse(*query)) {
    if (name == "code") return std::move(value);
  }
  return std::nullopt;
}

CommandAnswer begin_browser_sign_in(const CommandArguments& arguments, PendingVerifier& pending,
                                    platform::LinkOpener& opener, const RandomSource& random,
                                    const Url& base) {
  // A malformed provider argument ends the command before a verifier is made, so the pending
  // sign-in is left untouched.
  Result<std::optional<std::string>> provider = read_optional_text_arg(kCommand, arguments, "provider");
  if (!provider.ok()) return CommandAnswer{CommandAnswer::Kind::kError, provider.error().message};

  std::array<std::uint8_t, 48> bytes{};
  random(bytes);
  std::string verifier = verifier_from(bytes);
  const std::string challenge = challenge_for(verifier);
  // Replacing drops any earlier verifier, so only the newest sign-in can be completed.
  pending.replace(std::move(verifier));

  const Url address = sign_in_address(base, challenge, accepted_provider(*provider));
  // The lock is not held here: opening the browser may take a while.
  Status opened = opener.open_url(address.href());
  // The new verifier stays pending even when the browser fails to open.
  if (!opened.ok()) return CommandAnswer{CommandAnswer::Kind::kError, opened.error().message};
  return CommandAnswer{CommandAnswer::Kind::kValue, "null"};
}

void complete_browser_sign_in(const Url& link, PendingVerifier& pending, const Url& base,
                              const std::function<void(const Url&)>& navigate) {
  std::optional<std::string> code = find_code(link.query());
  // Taken whether or not there is a code: a return link ends the sign-in in progress either way, and a
  // link delivered twice finds nothing the second time.
  std::optional<std::string> verifier = pending.take();
  if (!code || !verifier) return;
  navigate(redeem_address(base, *code, *verifier));
}

}  // namespace qm::shell
