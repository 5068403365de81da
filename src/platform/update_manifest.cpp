/*
 * Turns the manifest text that the update endpoint serves into an UpdateOffer for this platform,
 * and decides whether a signed release may be installed. read_update_manifest checks the size,
 * parses the JSON and reads each member through text_member, so every failure becomes a
 * manifest_error naming the member. The package address is tested by package_address_allowed, the
 * same test the updater applies to each redirect. check_signed_version expects a trusted comment
 * that has already been verified, and combines is_newer with an exact match against
 * release_comment.
 */
#include "platform/update_manifest.h"

#include "base/json.h"

namespace qm::platform {
namespace {

// The product name as a release's trusted comment writes it, before the version.
constexpr std::string_view kReleaseCommentProduct = "quillmarsh";

// Prefixes every refusal: the reason "\"url\" is missing" becomes "invalid update manifest:
// \"url\" is missing".
Error manifest_error(std::string_view reason) {
  return Error{"invalid update manifest: " + std::string(reason)};
}

// The member `key` of `object` as text. An absent optional member gives "".
Result<std::string> text_member(const nlohmann::json& object, std::string_view key, bool required) {
  auto member = object.find(std::string(key));
  if (member == object.end()) {
    // A missing optional member reads as "", so an absent "notes" and "notes": "" give the same
    // offer.
    if (required) return manifest_error("\"" + std::string(key) + "\" is missing");
    return std::string();
  }
  Result<std::string> text = json::read_string(*member);
  // A member that is present but not a string, such as a number, fails even when it is optional.
  if (!text.ok()) return manifest_error("\"" + std::string(key) + "\": " + text.error().message);
  return text;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace

Result<UpdateOffer> read_update_manifest(std::string_view text, const Url& endpoint) {
  // Checked on the raw text before any parsing. The updater's reader stops one byte past this
  // bound, so oversized input is refused here.
  if (text.size() > kMaxManifestBytes) return manifest_error("larger than 1 MiB");
  Result<nlohmann::json> parsed = json::parse(text);
  if (!parsed.ok()) return manifest_error(parsed.error().message);
  const nlohmann::json& root = *parsed;
  if (!root.is_object()) return manifest_error("not a JSON object");

  UpdateOffer offer;
  Result<std::string> version = text_member(root, "version", true);
  if (!version.ok()) return version.error();
  Result<Version> parsed_version = Version::parse(*version);
  if (!parsed_version.ok()) return manifest_error("\"version\": " + parsed_version.error().message);
  offer.version = *parsed_version;
  // The text as written is kept because check_signed_version compares it, not the parsed Version,
  // with the trusted comment.
  offer.version_text = *version;

  Result<std::string> notes = text_member(root, "notes", false);
  if (!notes.ok()) return notes.error();
  offer.notes = *notes;
  Result<std::string> pub_date = text_member(root, "pub_date", false);
  if (!pub_date.ok()) return pub_date.error();
  offer.pub_date = *pub_date;

  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object())
    return manifest_error("\"platforms\" is not an object");
  // Only this build's key is read; entries for other platforms are never validated.
  auto platform = platforms->find(std::string(kUpdatePlatform));
  if (platform == platforms->end()) return manifest_error("no package for " + std::string(kUpdatePlatform));
  if (!platform->is_object()) return manifest_error(std::string(kUpdatePlatform) + " is not an object");

  Result<std::string> url = text_member(*platform, "url", true);
  if (!url.ok()) return url.error();
  Result<Url> package_url = Url::parse(*url);
  if (!package_url.ok()) return manifest_error("\"url\": " + package_url.error().message);
  // The endpoint is passed so that a loopback test endpoint may serve its package over plain http
  // from its own origin.
  if (!package_address_allowed(*package_url, endpoint)) {
    return manifest_error("\"url\" is not an HTTPS address: " + package_url->href());
  }
  offer.package_url = *package_url;

  Result<std::string> signature = text_member(*platform, "signature", true);
  if (!signature.ok()) return signature.error();
  // Refused here although the signature is parsed only at install time, so an offer with an empty
  // signature already fails at check.
  if (signature->empty()) return manifest_error("\"signature\" is empty");
  offer.signature = *signature;
  return offer;
}

bool is_newer(const Version& offered, const Version& running) {
  // Strictly greater: an offer of the running version itself is not an update.
  return Version::compare(offered, running) > 0;
}

std::string release_comment(std::string_view version_text) {
  // For example, "1.0.3" gives "quillmarsh 1.0.3".
  return std::string(kReleaseCommentProduct) + " " + std::string(version_text);
}

Status check_signed_version(std::string_view trusted_comment, const UpdateOffer& offer,
                            const Version& running) {
  if (!is_newer(offer.version, running)) {
    return Error{"version " + offer.version_text + " is not newer than " + running.to_string()};
  }
  const std::string expected = release_comment(offer.version_text);
  // Byte-for-byte: a manifest version of "1.0.3" fails against "quillmarsh 1.0.2", "Quillmarsh
  // 1.0.3" or a doubled blank.
  if (trusted_comment != expected) {
    return Error{"the signature's trusted comment does not name version " + offer.version_text + " (\"" +
                 expected + "\" expected)"};
  }
  return {};
}

bool package_address_allowed(const Url& address, const Url& endpoint) {
  // Any https address passes, whatever its host.
  if (address.scheme() == "https") return true;
  const std::optional<std::string_view> host = endpoint.host();
  return address.scheme() == "http" && host && is_loopback_host(*host) &&
         address.origin() == endpoint.origin();
}

}  // namespace qm::platform
