// Sign-in through the user's own browser, with a one-time verifier and its S256 challenge (RFC 7636).
//
// `begin_browser_sign_in` keeps a fresh verifier in DesktopState and opens the web app's sign-in page
// in the browser with the challenge; after sign-in the browser opens a return link whose code the
// return half redeems, with the verifier, on the web app's redeem address in the main window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/url.h"
#include "platform/opener.h"
#include "shell/desktop_state.h"
#include "shell/dispatcher.h"

namespace qm::shell {

// The providers the sign-in page is told about; any other text is dropped.
inline constexpr std::array<std::string_view, 3> kSignInProviders = {"sso", "microsoft", "google"};

// The verifier: 64 characters, the unpadded base64url text of 48 random bytes.
std::string verifier_from(std::span<const std::uint8_t, 48> random);

// The challenge: 43 characters, the unpadded base64url text of SHA-256 over the verifier's text.
std::string challenge_for(std::string_view verifier);

// `provider` when it is exactly one of kSignInProviders.
std::optional<std::string> accepted_provider(const std::optional<std::string>& provider);

// base + "/desktop/sign-in?challenge=…[&provider=…]", the query form-urlencoded.
Url sign_in_address(const Url& base, std::string_view challenge, const std::optional<std::string>& provider);

// base + "/api/v1/auth/desktop/redeem?code=…&verifier=…", the query form-urlencoded.
Url redeem_address(const Url& base, std::string_view code, std::string_view verifier);

// The value of the first pair named exactly "code" in a form-urlencoded query (plus signs read as
// spaces, escapes decoded); nothing without such a pair or without a query.
std::optional<std::string> find_code(std::optional<std::string_view> query);

// Fills its span from a cryptographically secure source.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// The page command. Answers no value, the argument error of a `provider` that is neither text nor
// null, or the link-opening service's description of its failure; the new verifier stays pending
// whether or not the browser opened.
CommandAnswer begin_browser_sign_in(const CommandArguments& arguments, PendingVerifier& pending,
                                    platform::LinkOpener& opener, const RandomSource& random,
                                    const Url& base);

// The return half, for a link already known to be host "auth" and path "/callback": takes the
// pending verifier (whatever the link holds) and, with a code and a verifier, navigates to the redeem
// address.
void complete_browser_sign_in(const Url& link, PendingVerifier& pending, const Url& base,
                              const std::function<void(const Url&)>& navigate);

}  // namespace qm::shell
