// The update manifest that the update endpoint serves, and which updates it offers.
//
// The manifest is a JSON object:
//   {"version": "1.0.3", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/quillmarsh", "signature": "<.minisig text>"}}}
// "version" is a semantic version; "notes" and "pub_date" are optional texts; "platforms" must name
// this platform, with the package's address and its minisign signature file's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/semver.h"
#include "base/url.h"

namespace qm::platform {

// The platform key of this build in the manifest's "platforms".
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
// A manifest larger than this is refused without being read further.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// The update a manifest offers for this platform.
struct UpdateOffer {
  Version version;
  std::string version_text;  // as the manifest writes it
  std::string notes;
  std::string pub_date;
  Url package_url;
  std::string signature;  // the signature file's text, checked only when the package is installed
};

// Reads a manifest fetched from `endpoint`. Refuses text that is not a JSON object, a missing or
// mistyped member, an unparsable version, a manifest without this platform, and a package address
// that `package_address_allowed` refuses.
[[nodiscard]] Result<UpdateOffer> read_update_manifest(std::string_view text, const Url& endpoint);

// Whether an offer is an update: its version is strictly greater than the running one by semantic
// version precedence (so a pre-release sorts below its release, and build metadata counts for nothing).
bool is_newer(const Version& offered, const Version& running);

// The trusted comment with which a release's signature names its version: "quillmarsh 1.0.3".
std::string release_comment(std::string_view version_text);

// Whether a signature's trusted comment binds it to `offer`: the comment must be exactly
// `release_comment` of the manifest's version text, byte for byte (no other wording, case or blanks;
// pre-release and build parts included), and that version must be newer than `running`. Without this
// the signature proves only that the release key once signed the bytes, and a manifest could offer
// any old signed build as a new version.
[[nodiscard]] Status check_signed_version(std::string_view trusted_comment, const UpdateOffer& offer,
                                          const Version& running);

// Packages, and every redirect on the way to them, come over HTTPS; the one exception is the
// endpoint's own origin when that is a loopback address (a local test server over plain HTTP).
bool package_address_allowed(const Url& address, const Url& endpoint);

}  // namespace qm::platform
