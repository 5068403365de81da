#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/web_app.h"

namespace qm::shell {
namespace {

// Records every link it is asked to open; fails each time when told to.
class RecordingOpener : public platform::LinkOpener {
 public:
  explicit RecordingOpener(bool fail = false) : fail_(fail) {}
  Status open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (fail_) return Error{"no handler"};
    return {};
  }
  std::vector<std::string> opened;

 private:
  bool fail_;
};

Url parse(const std::string& text) {
  Result<Url> url = Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return std::move(url).value();
}

// A fixed base, so that these cases do not depend on the web-app address a build was configured with.
const Url& base() {
  static const Url url = parse("https://app.quillmarsh.test");
  return url;
}

std::string provider(std::size_t index) { return std::string(config::provider_domains[index]); }

struct NavigationCase {
  std::string url;
  bool inside;
  std::optional<std::string> opened;  // what reaches the default handler, if anything
};

TEST(DecideNavigation, KeepsTheAppAndProvidersInsideAndSendsOtherLinksOut) {
  const std::vector<NavigationCase> cases = {
      // The program's own pages.
      {"qmapp://localhost/index.html", true, std::nullopt},
      {"asset://localhost/mark.png", true, std::nullopt},
      {"http://localhost:1430/", true, std::nullopt},
      {"https://localhost/page", true, std::nullopt},
      {"https://localhost.example.com/", false, "https://localhost.example.com/"},
      // The web app's origin, with or without the default port named.
      {"https://app.quillmarsh.test/dashboard?x=1#y", true, std::nullopt},
      {"https://app.quillmarsh.test:443/dashboard", true, std::nullopt},
      {"HTTPS://APP.QUILLMARSH.TEST/", true, std::nullopt},
      {"http://app.quillmarsh.test/dashboard", false, "http://app.quillmarsh.test/dashboard"},
      {"https://app.quillmarsh.test:8443/", false, "https://app.quillmarsh.test:8443/"},
      {"https://evil.app.quillmarsh.test/", false, "https://evil.app.quillmarsh.test/"},
      // Providers over https, at any depth; look-alikes and plain http go out.
      {"https://" + provider(0) + "/pay", true, std::nullopt},
      {"https://checkout." + provider(0) + "/c/1", true, std::nullopt},
      {"https://a.b.c." + provider(1) + "/", true, std::nullopt},
      {"https://" + provider(2) + "/challenge", true, std::nullopt},
      {"https://evil" + provider(0) + "/", false, "https://evil" + provider(0) + "/"},
      {"https://" + provider(0) + ".evil.com/", false, "https://" + provider(0) + ".evil.com/"},
      {"http://" + provider(0) + "/pay", false, "http://" + provider(0) + "/pay"},
      {"http://checkout." + provider(1) + "/", false, "http://checkout." + provider(1) + "/"},
      // Documents without an address of their own.
      {"about:blank", true, std::nullopt},
      {"about:srcdoc", true, std::nullopt},
      {"data:text/html,<script>alert(1)</script>", true, std::nullopt},
      {"blob:https://app.quillmarsh.test/5b1e7c2a", true, std::nullopt},
      {"blob:null/5b1e7c2a", true, std::nullopt},
      // Everything else: web and mail links to the desktop, the rest nowhere.
      {"https://example.com/docs", false, "https://example.com/docs"},
      {"mailto:support@example.com?subject=Hi", false, "mailto:support@example.com?subject=Hi"},
      {"tel:+4930123456", false, std::nullopt},
      {"file:///etc/passwd", false, std::nullopt},
      {"ftp://files.example.com/a", false, std::nullopt},
      {"javascript:alert(1)", false, std::nullopt},
      {"quillmarsh://auth/callback?code=1", false, std::nullopt},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.url);
    RecordingOpener opener;
    EXPECT_EQ(decide_navigation(parse(c.url), NavigationStart::kUser, base(), opener), c.inside);
    if (c.opened) {
      EXPECT_EQ(opener.opened, std::vector<std::string>{*c.opened});
    } else {
      EXPECT_TRUE(opener.opened.empty());
    }
  }
}

// A navigation nobody clicked for, such as an embedded frame's own load or a timer's redirect, gets the
// same answer, but what is refused inside is refused silently: nothing reaches the default handler.
TEST(DecideNavigation, WhatAPageStartsOnItsOwnGetsTheSameAnswerAndOpensNothing) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://embed.example.net/video/1", false},
      {"http://example.net/plain", false},
      {"mailto:support@example.com", false},
      {"tel:+4930123456", false},
      {"https://app.quillmarsh.test/dashboard", true},
      {"https://js." + provider(0) + "/v3/frame", true},
      {"https://" + provider(2) + "/turnstile", true},
      {"http://localhost:1430/frame", true},
      {"about:srcdoc", true},
      {"data:text/html,frame", true},
  };
  for (const auto& [text, inside] : cases) {
    SCOPED_TRACE(text);
    RecordingOpener opener;
    EXPECT_EQ(decide_navigation(parse(text), NavigationStart::kPage, base(), opener), inside);
    EXPECT_TRUE(opener.opened.empty());
  }
}

TEST(DecideNavigation, UsesTheBuiltInAppUrlAsItsBase) {
  RecordingOpener opener;
  Url page = app_url();
  ASSERT_TRUE(page.set_pathname("/dashboard"));
  EXPECT_TRUE(decide_navigation(page, NavigationStart::kPage, opener));
  EXPECT_TRUE(opener.opened.empty());
}

TEST(DecideNavigation, AFailingOpenerStillRefusesAndIsAskedOnce) {
  RecordingOpener opener(/*fail=*/true);
  EXPECT_FALSE(decide_navigation(parse("https://example.com/"), NavigationStart::kUser, base(), opener));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});
}

TEST(AppUrl, IsTheBuiltInTextParsedAfreshEachTime) {
  const Url first = app_url();
  const Url second = app_url();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, parse(std::string(config::QUIL_APP_URL)));
}

TEST(AppUrlDeathTest, AnUnparsableBaseStopsTheProcessWithTheParserError) {
  EXPECT_DEATH(parse_app_url("not a url"), "QUIL_APP_URL is a valid URL: invalid URL");
}

struct OriginCase {
  std::string a;
  std::string b;
  bool same;
};

TEST(SameOrigin, ComparesSchemeHostAndEffectivePortBothWays) {
  const std::vector<OriginCase> cases = {
      {"https://a.example/x", "https://a.example:443/y?q", true},
      {"http://a.example:80/", "http://a.example/", true},
      {"ws://a.example/", "ws://a.example:80/", true},
      {"wss://a.example:443/", "wss://a.example/", true},
      {"ftp://a.example:21/", "ftp://a.example/", true},
      {"https://a.example/", "http://a.example/", false},
      {"https://a.example/", "https://b.example/", false},
      {"https://a.example/", "https://sub.a.example/", false},
      {"https://a.example:8443/", "https://a.example/", false},
      {"http://a.example:443/", "https://a.example/", false},
      // Schemes without a default port: no port on either side is equal, one port is not.
      {"custom://host/a", "custom://host/b", true},
      {"custom://host:7/", "custom://host/", false},
      {"custom://host:7/", "custom://host:7/z", true},
      // Without hosts: equal schemes and ports decide.
      {"mailto:a@example.com", "mailto:b@example.org", true},
      {"about:blank", "about:srcdoc", true},
      {"mailto:a@example.com", "tel:1", false},
      {"custom://host/", "custom:/path", false},
      {"blob:https://a.example/1", "https://a.example/", false},
      {"qmapp://localhost/index.html", "https://localhost/", false},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const Url a = parse(c.a);
    const Url b = parse(c.b);
    EXPECT_EQ(same_origin(a, b), c.same);
    EXPECT_EQ(same_origin(b, a), c.same);
  }
}

TEST(OpenOutside, HandsOnlyWebAndMailLinksToTheOpener) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c"},
      {"http://example.com", "http://example.com/"},
      {"HTTPS://Example.COM/Path", "https://example.com/Path"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"tel:+4930123456", std::nullopt},
      {"file:///home/user/.ssh/id_rsa", std::nullopt},
      {"ftp://example.com/", std::nullopt},
      {"data:text/plain,hi", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"about:blank", std::nullopt},
      {"smb://server/share", std::nullopt},
  };
  for (const auto& [text, opened] : cases) {
    SCOPED_TRACE(text);
    RecordingOpener opener;
    open_outside(parse(text), opener);
    if (opened) {
      EXPECT_EQ(opener.opened, std::vector<std::string>{*opened});
    } else {
      EXPECT_TRUE(opener.opened.empty());
    }
  }
}

TEST(OpenOutside, DropsAFailureWithoutRetrying) {
  RecordingOpener opener(/*fail=*/true);
  open_outside(parse("mailto:x@example.com"), opener);
  EXPECT_EQ(opener.opened.size(), 1u);
}

TEST(NewWindowRequest, IsAlwaysDeniedAndOnlyWebAndMailLinksGoOut) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://app.quillmarsh.test/report", "https://app.quillmarsh.test/report"},
      {"https://example.com/", "https://example.com/"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"about:blank", std::nullopt},
      {"tel:1", std::nullopt},
      {"qmapp://localhost/index.html", std::nullopt},
  };
  for (const auto& [text, opened] : cases) {
    SCOPED_TRACE(text);
    for (bool opener_fails : {false, true}) {
      RecordingOpener opener(opener_fails);
      EXPECT_EQ(on_new_window_request(parse(text), opener), NewWindowAnswer::kDeny);
      if (opened) {
        EXPECT_EQ(opener.opened, std::vector<std::string>{*opened});
      } else {
        EXPECT_TRUE(opener.opened.empty());
      }
    }
  }
}

TEST(PermissionRequest, AllowsOnlyTheMicrophoneToTheAppsOwnOrigin) {
  const Result<Url> app_page = parse("https://app.quillmarsh.test/calls/42");
  const Result<Url> app_page_default_port = parse("https://app.quillmarsh.test:443/calls");
  const Result<Url> app_host_over_http = parse("http://app.quillmarsh.test/calls");
  const Result<Url> welcome_page = parse("qmapp://localhost/index.html");
  const Result<Url> provider_page = parse("https://" + provider(0) + "/checkout");
  const Result<Url> unreadable = Error{"the webview is gone"};

  struct Case {
    const char* name;
    PermissionKind kind;
    const Result<Url>& page;
    PermissionAnswer answer;
  };
  const std::vector<Case> cases = {
      {"microphone, app", PermissionKind::kMicrophone, app_page, PermissionAnswer::kAllow},
      {"microphone, app :443", PermissionKind::kMicrophone, app_page_default_port, PermissionAnswer::kAllow},
      {"microphone, app host over http", PermissionKind::kMicrophone, app_host_over_http,
       PermissionAnswer::kDeny},
      {"microphone, welcome", PermissionKind::kMicrophone, welcome_page, PermissionAnswer::kDeny},
      {"microphone, provider", PermissionKind::kMicrophone, provider_page, PermissionAnswer::kDeny},
      {"microphone, unreadable", PermissionKind::kMicrophone, unreadable, PermissionAnswer::kDeny},
      {"camera, app", PermissionKind::kCamera, app_page, PermissionAnswer::kDeny},
      {"other capture, app", PermissionKind::kOtherMediaCapture, app_page, PermissionAnswer::kDeny},
      {"geolocation, app", PermissionKind::kGeolocation, app_page, PermissionAnswer::kDeny},
      {"notifications, app", PermissionKind::kNotifications, app_page, PermissionAnswer::kDeny},
      {"pointer lock, app", PermissionKind::kPointerLock, app_page, PermissionAnswer::kDeny},
      {"other, app", PermissionKind::kOther, app_page, PermissionAnswer::kDeny},
      {"camera, unreadable", PermissionKind::kCamera, unreadable, PermissionAnswer::kDeny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(on_permission_request(c.kind, c.page, base()), c.answer);
  }
}

// The webview asks a microphone-and-camera request one kind at a time and grants it only when both are
// allowed; the camera half is refused, so the request as a whole is.
TEST(PermissionRequest, RefusesMicrophoneAndCameraTogether) {
  const Result<Url> app_page = parse("https://app.quillmarsh.test/");
  const bool granted =
      on_permission_request(PermissionKind::kMicrophone, app_page, base()) == PermissionAnswer::kAllow &&
      on_permission_request(PermissionKind::kCamera, app_page, base()) == PermissionAnswer::kAllow;
  EXPECT_FALSE(granted);
}

// A page that failed to load gives way to the welcome page, which opens the page it names (a path and
// a query on the web app's origin) once the server answers, or the dashboard when it names none.
TEST(PageForFailedLoad, NamesTheFailedPageOfTheAppAndNothingElse) {
  struct Case {
    const char* url;
    LoadFailure failure;
    std::optional<std::string> page;
  };
  const std::vector<Case> cases = {
      {"https://app.quillmarsh.test/invoices/42?tab=notes#notes", LoadFailure::kNetwork,
       "index.html?to=%2Finvoices%2F42%3Ftab%3Dnotes"},
      {"https://app.quillmarsh.test:443/dashboard", LoadFailure::kNetwork, "index.html?to=%2Fdashboard"},
      {"https://app.quillmarsh.test", LoadFailure::kNetwork, "index.html?to=%2F"},
      {"https://app.quillmarsh.test/a?", LoadFailure::kNetwork, "index.html?to=%2Fa%3F"},
      // Escapes and characters with a meaning of their own in a query travel escaped once more.
      {"https://app.quillmarsh.test/a%20b?q=x+y&r=%26", LoadFailure::kNetwork,
       "index.html?to=%2Fa%2520b%3Fq%3Dx%2By%26r%3D%2526"},
      {"https://user:pw@app.quillmarsh.test/a", LoadFailure::kNetwork, "index.html?to=%2Fa"},
      // Another origin: the dashboard, whatever the page was.
      {"http://app.quillmarsh.test/invoices/42", LoadFailure::kNetwork, "index.html"},
      {"https://app.quillmarsh.test:8443/invoices/42", LoadFailure::kNetwork, "index.html"},
      {"https://checkout.stripe.com/pay", LoadFailure::kNetwork, "index.html"},
      {"https://evil.test/?to=/x", LoadFailure::kNetwork, "index.html"},
      // The welcome page's own failure would bring it back for ever; a refused address is no network
      // failure.
      {"qmapp://localhost/index.html?to=%2Fx", LoadFailure::kNetwork, std::nullopt},
      {"https://app.quillmarsh.test/invoices/42", LoadFailure::kRefused, std::nullopt},
      {"about:nothing", LoadFailure::kRefused, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(page_for_failed_load(parse(c.url), c.failure, base()), c.page);
  }
}

}  // namespace
}  // namespace qm::shell
