/*
 * Exercises the update manifest reader and the checks applied to an offer. read_update_manifest
 * turns JSON text, together with the endpoint it came from, into an UpdateOffer for linux-x86_64.
 * is_newer orders two parsed versions, and check_signed_version ties a signed trusted comment to
 * both the offered version and the running one. package_address_allowed decides which package
 * addresses an endpoint may hand out. Failures are matched by a substring of the error message, so
 * the wording of those messages is part of what is tested.
 */
#include "platform/update_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::platform {
namespace {

// Dereferences the parse result unchecked, so it only suits literal addresses that are known to
// parse, as all those below do.
Url url(std::string_view text) { return *Url::parse(text); }

// Two endpoints for the address cases: an HTTPS one, and a plain HTTP one on the loopback address
// with an explicit port.
const Url kEndpoint = url("https://updates.example.com/desktop/latest.json");
const Url kLoopbackEndpoint = url("http://127.0.0.1:47802/desktop/latest.json");

// A manifest with `platform` as the "linux-x86_64" entry and `version` as the version member.
std::string manifest(
    const std::string& version = "\"1.0.3\"",
    const std::string& platform =
        R"({"url":"https://updates.example.com/q-1.0.3","signature":"untrusted comment: x\n"})",
    const std::string& extra = R"("notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",)") {
  // The pieces are joined as text, so `extra` must end with a comma and `version` must carry its
  // own quotes. With the defaults the result is
  // {"notes":"Fixes","pub_date":...,"version":"1.0.3","platforms":{"linux-x86_64":{...}}}.
  return "{" + extra + "\"version\":" + version + ",\"platforms\":{\"linux-x86_64\":" + platform + "}}";
}

TEST(UpdateManifest, ReadsTheOfferForThisPlatform) {
  Result<UpdateOffer> offer = read_update_manifest(manifest(), kEndpoint);
  ASSERT_TRUE(offer.ok()) << offer.error().message;
  EXPECT_EQ(offer->version_text, "1.0.3");
  // version_text keeps the string as given, while version holds the parsed parts; "1.0.3" gives
  // patch 3.
  EXPECT_EQ(offer->version.patch, 3u);
  EXPECT_EQ(offer->notes, "Fixes");
  EXPECT_EQ(offer->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer->package_url.href(), "https://updates.example.com/q-1.0.3");
  EXPECT_EQ(offer->signature, "untrusted comment: x\n");

  // Notes and date may be left out; other platforms are ignored.
  Result<UpdateOffer> bare = read_update_manifest(
      R"({"version":"2.0.0-rc.1","platforms":{"darwin-aarch64":1,"linux-x86_64":{"url":"https://a.example/p","signature":"s"}}})",
      kEndpoint);
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  // The pre-release part after the hyphen is kept apart, so "2.0.0-rc.1" gives "rc.1", and absent
  // notes read as empty text.
  EXPECT_EQ(bare->version.pre_release, "rc.1");
  EXPECT_EQ(bare->notes, "");
}

TEST(UpdateManifest, RefusesEverythingElse) {
  const std::string good_platform = R"({"url":"https://a.example/p","signature":"s"})";
  const struct {
    const char* name;
    std::string text;
    // A substring that the error message must contain. In "version missing", manifest("1", ...,
    // "") starts with {"version":1, and replace(1, 12, "") drops those 12 characters, "version":1,
    // so the object keeps only "platforms".
    const char* reason;
  } cases[] = {
      {"not JSON", "{\"version\":", "invalid update manifest"},
      {"not an object", "[1,2]", "not a JSON object"},
      {"version missing", manifest("1", good_platform, "").replace(1, 12, ""), "\"version\""},
      {"version a number", manifest("103"), "\"version\""},
      {"version unparsable", manifest("\"v1.0.3\""), "\"version\""},
      {"version with blanks", manifest("\"1.0.3 \""), "\"version\""},
      {"notes not text", manifest("\"1.0.3\"", good_platform, R"("notes":["a"],)"), "\"notes\""},
      {"date not text", manifest("\"1.0.3\"", good_platform, R"("pub_date":20261201,)"), "\"pub_date\""},
      {"platforms missing", R"({"version":"1.0.3"})", "\"platforms\""},
      {"platforms a list", R"({"version":"1.0.3","platforms":[]})", "\"platforms\""},
      {"platform missing", R"({"version":"1.0.3","platforms":{"windows-x86_64":{}}})",
       "no package for linux-x86_64"},
      {"platform a text", manifest("\"1.0.3\"", "\"https://a.example/p\""), "not an object"},
      {"url missing", manifest("\"1.0.3\"", R"({"signature":"s"})"), "\"url\""},
      {"url a number", manifest("\"1.0.3\"", R"({"url":1,"signature":"s"})"), "\"url\""},
      {"url relative", manifest("\"1.0.3\"", R"({"url":"/p","signature":"s"})"), "\"url\""},
      {"url plain http", manifest("\"1.0.3\"", R"({"url":"http://a.example/p","signature":"s"})"), "HTTPS"},
      {"url ftp", manifest("\"1.0.3\"", R"({"url":"ftp://a.example/p","signature":"s"})"), "HTTPS"},
      {"signature missing", manifest("\"1.0.3\"", R"({"url":"https://a.example/p"})"), "\"signature\""},
      {"signature null", manifest("\"1.0.3\"", R"({"url":"https://a.example/p","signature":null})"),
       "\"signature\""},
      {"signature empty", manifest("\"1.0.3\"", R"({"url":"https://a.example/p","signature":""})"), "empty"},
      {"too large",
       manifest("\"1.0.3\"", good_platform, "\"notes\":\"" + std::string(1024 * 1024, 'n') + "\","),
       "larger than 1 MiB"},
  };
  // Every text must be refused. "too large" holds a notes member of 1,048,576 characters, so the
  // whole manifest passes 1 MiB before its other members are even counted.
  for (const auto& c : cases) {
    Result<UpdateOffer> offer = read_update_manifest(c.text, kEndpoint);
    ASSERT_FALSE(offer.ok()) << c.name;
    EXPECT_NE(offer.error().message.find(c.reason), std::string::npos)
        << c.name << ": " << offer.error().message;
  }
}

TEST(UpdateManifest, NewerMeansStrictlyGreaterPrecedence) {
  // The cases trace the ordering. Numbers compare as integers, so 1.0.10 beats 1.0.9 and beta.11
  // beats beta.2. A pre-release sorts below its release, so 1.0.2-rc.1 is under 1.0.2. Build
  // metadata after "+" takes no part, so 1.0.2+build.7 is not newer than 1.0.2.
  const struct {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.0.3", "1.0.2", true},
      {"1.0.2", "1.0.2", false},
      {"1.0.1", "1.0.2", false},
      {"1.1.0", "1.0.99", true},
      {"2.0.0", "1.99.99", true},
      {"1.0.10", "1.0.9", true},
      {"1.0.3-rc.1", "1.0.2", true},
      {"1.0.2-rc.1", "1.0.2", false},
      {"1.0.2", "1.0.2-rc.1", true},
      {"1.0.2+build.7", "1.0.2", false},
      {"1.0.3-beta.11", "1.0.3-beta.2", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(*Version::parse(c.offered), *Version::parse(c.running)), c.newer)
        << c.offered << " over " << c.running;
  }
}

// A signature binds its release only through a trusted comment that is exactly "quillmarsh " and the
// manifest's version text.
TEST(UpdateManifest, TheSignedCommentMustNameTheOfferedVersionExactly) {
  // Since the running version is 1.0.2, the last two cases are signed for exactly what they offer
  // and are still refused as not newer.
  const Version running = *Version::parse("1.0.2");
  const struct {
    const char* comment;
    const char* offered;
    const char* refusal;  // part of the error; nothing when the comment binds the offer
  } cases[] = {
      {"quillmarsh 1.0.3", "1.0.3", nullptr},
      {"quillmarsh 1.0.3-rc.1", "1.0.3-rc.1", nullptr},
      {"quillmarsh 1.0.3+build.7", "1.0.3+build.7", nullptr},
      {"quillmarsh 2.0.0-beta.2+exp.sha.5114f85", "2.0.0-beta.2+exp.sha.5114f85", nullptr},
      // An old build signed as what it was, offered as a new version.
      {"quillmarsh 1.0.1", "9.9.9", "does not name version 9.9.9"},
      {"quillmarsh 1.0.1", "1.0.3", "does not name version 1.0.3"},
      // The same precedence is not the same release.
      {"quillmarsh 1.0.3-rc.1", "1.0.3", "does not name"},
      {"quillmarsh 1.0.3+build.7", "1.0.3", "does not name"},
      {"quillmarsh 1.0.3", "1.0.3+build.7", "does not name"},
      {"quillmarsh 1.0.3", "1.0.3-rc.1", "does not name"},
      // minisign's own default comment names no version.
      {"timestamp:1765564800\tfile:quillmarsh\thashed", "1.0.3", "does not name"},
      {"", "1.0.3", "does not name"},
      {"quillmarsh", "1.0.3", "does not name"},
      {"1.0.3", "1.0.3", "does not name"},
      {"Quillmarsh 1.0.3", "1.0.3", "does not name"},
      {"QUILLMARSH 1.0.3", "1.0.3", "does not name"},
      {"quillmarsh 1.0.3 ", "1.0.3", "does not name"},
      {" quillmarsh 1.0.3", "1.0.3", "does not name"},
      {"quillmarsh  1.0.3", "1.0.3", "does not name"},
      {"quillmarsh\t1.0.3", "1.0.3", "does not name"},
      {"quillmarsh v1.0.3", "1.0.3", "does not name"},
      {"quillmarsh 1.0.3\tfile:quillmarsh", "1.0.3", "does not name"},
      {"quillmarsh-desktop 1.0.3", "1.0.3", "does not name"},
      // Rightly signed, but not an update.
      {"quillmarsh 1.0.2", "1.0.2", "not newer"},
      {"quillmarsh 1.0.1", "1.0.1", "not newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.comment + "\" for " + c.offered);
    UpdateOffer offer;
    offer.version = *Version::parse(c.offered);
    offer.version_text = c.offered;
    // The cases expect success only when the comment equals "quillmarsh " followed by version_text
    // character for character. A different case, extra blanks or tabs, a "v" prefix, or different
    // pre-release or build parts all fail.
    Status bound = check_signed_version(c.comment, offer, running);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(bound.ok()) << bound.error().message;
    } else {
      ASSERT_FALSE(bound.ok());
      EXPECT_NE(bound.error().message.find(c.refusal), std::string::npos) << bound.error().message;
    }
  }
  // release_comment builds that same form from a version text.
  EXPECT_EQ(release_comment("1.0.3"), "quillmarsh 1.0.3");
}

TEST(UpdateManifest, PlainHttpOnlyFromTheLoopbackEndpointsOwnOrigin) {
  const struct {
    const char* address;
    const Url* endpoint;
    bool allowed;
  } cases[] = {
      {"https://cdn.example.net/p", &kEndpoint, true},
      {"http://updates.example.com/p", &kEndpoint, false},
      {"http://127.0.0.1:47802/p", &kEndpoint, false},
      {"http://127.0.0.1:47802/p", &kLoopbackEndpoint, true},
      {"https://cdn.example.net/p", &kLoopbackEndpoint, true},
      {"http://127.0.0.1:47803/p", &kLoopbackEndpoint, false},
      {"http://localhost:47802/p", &kLoopbackEndpoint, false},
      {"file:///tmp/p", &kLoopbackEndpoint, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_address_allowed(url(c.address), *c.endpoint), c.allowed)
        << c.address << " from " << c.endpoint->href();
  }
}

}  // namespace
}  // namespace qm::platform
