/*
 * Checks the command access table built from the "loader" and "quillmarsh-web-app" capabilities:
 * which pages, windows and webviews may call which commands, and what the built data holds. The
 * outcome helper turns each check into a short string, either "allowed" plus a word per returned
 * grant or the refusal message, so tables compare plain text. Hand-built CommandAuthority values
 * test label patterns, denials and the mode that skips app-command checks. classify_page, which
 * decides whether a page address counts as local or remote, is tested on its own.
 */
#include "config/command_authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/url.h"
#include "config/web_app.h"

namespace qm::config {
namespace {

// Scheme and host of the app's own pages, passed to every check and to classify_page. As
// ClassifyPage shows, any qmapp address counts as local whatever its host or port.
const AppPageAddress kOwnPages{"qmapp", "localhost"};
const std::string kWelcomePage = "qmapp://localhost/index.html";
// Read at run time: the origin is defined in another translation unit.
std::string app_url() { return std::string(QUIL_APP_URL); }

// These five window commands and the seven commands below make up the twelve keys of the built-in
// table.
const std::vector<std::string> kWindowCommands = {"window_close", "window_frame", "window_minimize",
                                                  "window_start_drag", "window_toggle_maximize"};
const std::vector<std::string> kOtherCommands = {"app_info",  "begin_browser_sign_in", "check_for_updates",
                                                 "notify",    "open_external",         "ring",
                                                 "set_unread"};

// Built on first use and then shared by every test, since a function-local static is initialized
// once.
const CommandAuthority& authority() {
  static const std::vector<std::string> ids = {"loader", "quillmarsh-web-app"};
  static const CommandAuthority built = CommandAuthority::built_in(ids);
  return built;
}

// Gives the host of the web app's origin, used to build look-alike addresses. An origin that fails
// to parse fails the calling test and yields an empty host.
std::string app_host() {
  Result<Url> url = Url::parse(app_url());
  EXPECT_TRUE(url.ok());
  return url.ok() && url->host() ? std::string(*url->host()) : std::string();
}

// The outcome of one check as a table reads it: "allowed local", "allowed remote", or the refusal text.
std::string outcome(std::string_view command, std::string_view page, std::string_view window = "main",
                    std::string_view webview = "main", const CommandAuthority& acl = authority()) {
  // The window and webview labels default to "main", the only window label the built-in grants
  // name.
  CheckResult result = acl.check(command, PageCaller{webview, window, page}, kOwnPages);
  if (!result.ok()) return result.error().message;
  std::string text = "allowed";
  // Appends " local" or " remote" for each grant in the result, in the order the result lists
  // them, so two grants would read "allowed local remote".
  for (const CommandGrant* grant : result.value()) text += grant->origin.is_local() ? " local" : " remote";
  return text;
}

// The text quotes the command exactly as sent, so names with spaces, tabs or no characters at all
// appear unchanged.
std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// The welcome page is local, and only window commands carry a local grant, the loader's.
TEST(CommandCheck, WelcomePageMayCallOnlyTheWindowCommands) {
  for (const std::string& command : kWindowCommands) {
    EXPECT_EQ(outcome(command, kWelcomePage), "allowed local") << command;
  }
  for (const std::string& command : kOtherCommands) {
    EXPECT_EQ(outcome(command, kWelcomePage), refusal(command)) << command;
  }
}

TEST(CommandCheck, WebAppPagesMayCallAllTwelve) {
  const std::string pages[] = {
      app_url() + "/",
      app_url() + "/dashboard",
      app_url() + "/invoices/2024/17?filter=open&page=2",
      app_url() + "/desktop/sign-in#done",
      app_url() + ":443/settings",  // the default port, written out
  };
  for (const std::string& page : pages) {
    for (const auto* commands : {&kWindowCommands, &kOtherCommands}) {
      for (const std::string& command : *commands) {
        EXPECT_EQ(outcome(command, page), "allowed remote") << command << " from " << page;
      }
    }
  }
}

// Each case changes one thing from an allowed call: scheme, port, host, origin or window label.
// Labels match exactly and with case, so "Main" and "main2" are refused. A window command and an
// app command are both tried.
TEST(CommandCheck, RefusesOtherPagesAndWindows) {
  const std::string host = app_host();
  struct Case {
    const char* name;
    std::string page;
    std::string window;
  };
  const Case cases[] = {
      {"same host over http", "http://" + host + "/dashboard", "main"},
      {"same host on another port", "https://" + host + ":8443/dashboard", "main"},
      {"subdomain of the web app", "https://evil." + host + "/", "main"},
      {"host as a prefix of another", "https://" + host + ".example.net/", "main"},
      {"another origin in the main window", "https://checkout.example.com/pay", "main"},
      {"blank page", "about:blank", "main"},
      {"local http page", "http://localhost/index.html", "main"},
      {"page address that does not parse", "not a url", "main"},
      {"web app in another window", app_url() + "/dashboard", "settings"},
      {"welcome page in another window", kWelcomePage, "Main"},
      {"web app in a window whose label only starts with main", app_url() + "/", "main2"},
  };
  for (const Case& c : cases) {
    for (const std::string& command : {std::string("window_frame"), std::string("set_unread")}) {
      EXPECT_EQ(outcome(command, c.page, c.window), refusal(command)) << c.name << ": " << command;
    }
  }
}

// Names must equal a table key exactly. There is no trimming, no case folding and no mapping
// between dashes and underscores, and permission ids or plugin-style names are not keys.
TEST(CommandCheck, RefusesNamesThatAreNotExactlyATableKey) {
  const std::string web_page = app_url() + "/dashboard";
  const std::string names[] = {
      "Set_unread",
      "SET_UNREAD",
      "set_unread ",
      " set_unread",
      "set-unread",
      "set_unrea",
      "window_frame\t",
      "unknown_command",
      "",
      "plugin:window|start_dragging",
      "plugin:dialog|message",
      "plugin:notification|notify",
      "plugin:opener|open_url",
      "allow-set-unread",
  };
  for (const std::string& name : names) {
    // The refusal names the command exactly as it was sent.
    EXPECT_EQ(outcome(name, web_page), refusal(name)) << '"' << name << '"';
    EXPECT_EQ(outcome(name, kWelcomePage), refusal(name)) << '"' << name << '"';
  }
}

TEST(CommandCheck, EitherLabelPatternAdmitsTheCaller) {
  // A grant naming a webview label admits that webview in any window; its window pattern still admits
  // webviews of other labels in the windows it names.
  AllowedCommandTable allowed;
  // Here window "main" fits the pattern ma?n and webview "side-panel" fits side-*. Window "other"
  // with webview "anything" fits neither, so it is refused.
  allowed["ring"].push_back(CommandGrant{GrantOrigin::local(), {"ma?n"}, {"side-*"}, std::nullopt});
  // The final argument turns on checking of app commands, the same flag checks_app_commands()
  // reports for the built-in authority.
  const CommandAuthority acl({}, std::move(allowed), {}, true);
  EXPECT_EQ(outcome("ring", kWelcomePage, "other", "side-panel", acl), "allowed local");
  EXPECT_EQ(outcome("ring", kWelcomePage, "main", "anything", acl), "allowed local");
  EXPECT_EQ(outcome("ring", kWelcomePage, "other", "anything", acl), refusal("ring"));
}

TEST(CommandCheck, DeniedGrantsRefuseTheirKindOfPageWhateverTheLabels) {
  AllowedCommandTable allowed;
  allowed["ring"].push_back(CommandGrant{GrantOrigin::local(), {"main"}, {}, std::nullopt});
  allowed["notify"].push_back(CommandGrant{GrantOrigin::local(), {"main"}, {}, std::nullopt});
  AllowedCommandTable denied;
  denied["ring"].push_back(CommandGrant{GrantOrigin::local(), {"nowhere"}, {}, std::nullopt});
  const CommandAuthority acl({}, std::move(allowed), std::move(denied), true);
  // The denied grant's window pattern "nowhere" matches no caller, yet ring is refused from the
  // local page. A denial for that kind of origin applies whatever the labels, while notify, with
  // no denial, still passes.
  EXPECT_EQ(outcome("ring", kWelcomePage, "main", "main", acl), refusal("ring"));
  EXPECT_EQ(outcome("notify", kWelcomePage, "main", "main", acl), "allowed local");
}

TEST(CommandCheck, WithoutCheckingAppCommandsLocalPagesReachEveryAppCommand) {
  const CommandAuthority acl({}, {}, {}, false);
  // With checking off and empty tables, a local page is let through with no grants, so outcome
  // reads just "allowed". Plugin commands are still refused, and so is a remote page.
  EXPECT_EQ(outcome("set_unread", kWelcomePage, "main", "main", acl), "allowed");
  EXPECT_EQ(outcome("plugin:dialog|message", kWelcomePage, "main", "main", acl),
            refusal("plugin:dialog|message"));
  EXPECT_EQ(outcome("set_unread", app_url() + "/", "main", "main", acl), refusal("set_unread"));
}

// Only the qmapp scheme decides, so host and port are ignored. A qmapp address inside the path of
// an https page does not make that page local.
TEST(ClassifyPage, OwnSchemeIsLocalEverythingElseRemote) {
  const std::pair<const char*, PageKind> cases[] = {
      {"qmapp://localhost/index.html", PageKind::kLocal},
      {"qmapp://localhost/", PageKind::kLocal},
      {"qmapp://localhost:8080/index.html", PageKind::kLocal},
      {"qmapp://elsewhere/index.html", PageKind::kLocal},
      {"http://localhost/index.html", PageKind::kRemote},
      {"https://localhost/index.html", PageKind::kRemote},
      {"file:///index.html", PageKind::kRemote},
      {"about:blank", PageKind::kRemote},
      {"https://app.example.com/qmapp://localhost/", PageKind::kRemote},
  };
  for (const auto& [page, kind] : cases) {
    Result<Url> url = Url::parse(page);
    ASSERT_TRUE(url.ok()) << page;
    EXPECT_EQ(classify_page(*url, kOwnPages), kind) << page;
  }
}

TEST(CommandAuthorityData, ManifestsHoldTheAppPermissionsAndEmptyStandardOnes) {
  const auto& manifests = authority().manifests();
  // Nineteen manifests: the app's own plus the eighteen standard ones listed below.
  ASSERT_EQ(manifests.size(), 19u);

  const PermissionManifest& app = manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_group.has_value());
  EXPECT_TRUE(app.groups.empty());
  // Twenty-four permissions, an allow and a deny for each of the twelve commands.
  EXPECT_EQ(app.permissions.size(), 24u);
  const std::pair<const char*, const char*> ids[] = {
      {"app_info", "app-info"},
      {"begin_browser_sign_in", "begin-browser-sign-in"},
      {"check_for_updates", "check-for-updates"},
      {"notify", "notify"},
      {"open_external", "open-external"},
      {"ring", "ring"},
      {"set_unread", "set-unread"},
      {"window_close", "window-close"},
      {"window_frame", "window-frame"},
      {"window_minimize", "window-minimize"},
      {"window_start_drag", "window-start-drag"},
      {"window_toggle_maximize", "window-toggle-maximize"},
  };
  for (const auto& [command, suffix] : ids) {
    const PermissionEntry& allow = app.permissions.at(std::string("allow-") + suffix);
    const PermissionEntry& deny = app.permissions.at(std::string("deny-") + suffix);
    EXPECT_EQ(allow.permission_id, std::string("allow-") + suffix);
    EXPECT_EQ(allow.commands_allowed, std::vector<std::string>{command});
    EXPECT_TRUE(allow.commands_denied.empty());
    EXPECT_EQ(deny.permission_id, std::string("deny-") + suffix);
    EXPECT_TRUE(deny.commands_allowed.empty());
    EXPECT_EQ(deny.commands_denied, std::vector<std::string>{command});
    for (const PermissionEntry* entry : {&allow, &deny}) {
      EXPECT_FALSE(entry->scope_allowed || entry->scope_denied || entry->platforms) << entry->permission_id;
    }
  }

  const std::vector<std::string> standard = {
      "autostart", "core",           "core:app",  "core:event",   "core:image",  "core:menu",
      "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
      "dialog",    "notification",   "opener",    "process",      "updater",     "window-state"};
  for (const std::string& key : standard) {
    ASSERT_TRUE(manifests.contains(key)) << key;
    const PermissionManifest& manifest = manifests.at(key);
    ASSERT_TRUE(manifest.default_group.has_value()) << key;
    EXPECT_EQ(manifest.default_group->group_id, "default");
    EXPECT_TRUE(manifest.groups.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    // Every member of a default group names a group or permission that exists.
    for (const std::string& member : manifest.default_group->member_ids) {
      // Member ids read owner:id, and an owner may itself hold colons, so "core:path:default"
      // splits at the last colon into owner "core:path" and id "default".
      const auto split = member.rfind(':');
      ASSERT_NE(split, std::string::npos) << member;
      const std::string owner = member.substr(0, split);
      const std::string id = member.substr(split + 1);
      ASSERT_TRUE(manifests.contains(owner)) << member;
      // The id "default" refers to the owner's default group; any other id must be one of the
      // owner's permissions.
      EXPECT_TRUE(id == "default" ? manifests.at(owner).default_group.has_value()
                                  : manifests.at(owner).permissions.contains(id))
          << member;
    }
  }
  EXPECT_EQ(manifests.at("core").default_group->member_ids,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(CommandAuthorityData, TableHoldsTwelveCommandsWithSeventeenGrants) {
  const CommandAuthority& acl = authority();
  EXPECT_TRUE(acl.checks_app_commands());
  EXPECT_TRUE(acl.denied_commands().empty());
  EXPECT_TRUE(acl.scope_tables().by_scope_id.empty());
  EXPECT_TRUE(acl.scope_tables().by_manifest.empty());
  // Twelve keys, matching the five window commands plus the seven others.
  ASSERT_EQ(acl.allowed_commands().size(), 12u);

  std::size_t grants = 0;
  std::vector<const UrlPattern*> compiled;
  for (const auto& [command, list] : acl.allowed_commands()) {
    const bool window_command =
        std::find(kWindowCommands.begin(), kWindowCommands.end(), command) != kWindowCommands.end();
    // A window command has two grants, the loader's local one and the web app's remote one; every
    // other command has only the remote one.
    ASSERT_EQ(list.size(), window_command ? 2u : 1u) << command;
    // The loader's local grant comes before the web app's remote one.
    if (window_command) {
      EXPECT_TRUE(list.front().origin.is_local()) << command;
    }
    EXPECT_FALSE(list.back().origin.is_local()) << command;
    for (const CommandGrant& grant : list) {
      ++grants;
      EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.scope_id.has_value());
      if (const RemotePagePattern* pattern = grant.origin.remote_pattern()) {
        EXPECT_EQ(pattern->pattern_text, app_url() + "/*");
        ASSERT_NE(pattern->compiled, nullptr);
        compiled.push_back(pattern->compiled.get());
      }
    }
  }
  // Five window commands with two grants each plus seven with one gives 5×2 + 7 = 17.
  EXPECT_EQ(grants, 17u);
  // Each remote grant carries its own compiled pattern.
  std::sort(compiled.begin(), compiled.end());
  // After sorting, unique returns end only when no two pointers are equal, so no compiled pattern
  // object is shared between grants.
  EXPECT_EQ(std::unique(compiled.begin(), compiled.end()), compiled.end());
  // Twelve remote grants, one per command, each with its own compiled pattern.
  EXPECT_EQ(compiled.size(), 12u);
}

TEST(CommandAuthorityDeathTest, UnknownCapabilityIsFatal) {
  const std::vector<std::string> ids = {"loader", "no-such-capability"};
  // built_in ends the process with a message naming the unknown capability; EXPECT_DEATH runs the
  // call in a child process and matches that message.
  EXPECT_DEATH((void)CommandAuthority::built_in(ids), "unknown capability no-such-capability");
}

}  // namespace
}  // namespace qm::config
