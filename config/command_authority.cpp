#include "config/command_authority.h"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/glob.h"
#include "base/url.h"
#include "config/web_app.h"

namespace qm::config {
namespace {

// The application's own page commands. Each has one "allow-" and one "deny-" permission.
constexpr std::array<std::string_view, 12> kAppCommands = {
    "app_info",        "begin_browser_sign_in", "check_for_updates",
    "notify",          "open_external",         "ring",
    "set_unread",      "window_close",          "window_frame",
    "window_minimize", "window_start_drag",     "window_toggle_maximize",
};

// The platform's core and services each carry a manifest of their own. Our platform layer exposes no
// page command for any of them, so each defines no permission and its default group is empty. No
// capability names them either: every service command that a page sends has no key in the table and
// is refused.
constexpr std::array<std::string_view, 18> kStandardManifestKeys = {
    "autostart", "core",           "core:app",  "core:event",   "core:image",  "core:menu",
    "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
    "dialog",    "notification",   "opener",    "process",      "updater",     "window-state",
};

// The "core" manifest only gathers the default groups of the core manifests. Those groups exist above
// (empty), so listing them names nothing undefined.
constexpr std::array<std::string_view, 9> kCoreDefaultMembers = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

constexpr std::string_view kMainWindow = "main";

// A capability as the configuration names it: which pages, in which windows, with which permissions
// (bare identifiers of the application's manifest).
struct Capability {
  std::string_view id;
  bool admits_local = false;
  bool admits_remote = false;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

std::string with_hyphens(std::string_view command) {
  std::string text(command);
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

std::string allow_id(std::string_view command) { return "allow-" + with_hyphens(command); }
std::string deny_id(std::string_view command) { return "deny-" + with_hyphens(command); }

std::vector<Capability> capabilities() {
  // The welcome page drives only its own title bar.
  Capability loader{"loader", true, false, {std::string(kMainWindow)}, {}};
  for (std::string_view command :
       {"window_close", "window_frame", "window_minimize", "window_start_drag", "window_toggle_maximize"}) {
    loader.permissions.push_back(allow_id(command));
  }
  Capability web_app{"quillmarsh-web-app", false, true, {std::string(kMainWindow)}, {}};
  for (std::string_view command : kAppCommands) web_app.permissions.push_back(allow_id(command));
  return {loader, web_app};
}

PermissionManifest app_manifest() {
  PermissionManifest manifest;
  for (std::string_view command : kAppCommands) {
    PermissionEntry allow{allow_id(command), {std::string(command)}, {}, {}, {}, {}};
    PermissionEntry deny{deny_id(command), {}, {std::string(command)}, {}, {}, {}};
    manifest.permissions.emplace(allow.permission_id, std::move(allow));
    manifest.permissions.emplace(deny.permission_id, std::move(deny));
  }
  return manifest;
}

PermissionManifest standard_manifest(std::string_view key) {
  PermissionManifest manifest;
  manifest.default_group = PermissionGroup{"default", "", {}};
  if (key == "core") {
    for (std::string_view member : kCoreDefaultMembers)
      manifest.default_group->member_ids.emplace_back(member);
  }
  return manifest;
}

RemotePagePattern web_app_pattern() {
  std::string text = std::string(QUIL_APP_URL) + "/*";
  auto compiled = UrlPattern::compile(text);
  if (!compiled.ok())
    qm::fatal("remote page pattern " + text + " does not compile: " + compiled.error().message);
  return {std::move(text), std::make_shared<const UrlPattern>(std::move(compiled).value())};
}

// Appends the grants of one capability's permission to the allowed and denied tables.
void resolve_permission(const Capability& capability, const PermissionEntry& entry,
                        AllowedCommandTable& allowed, AllowedCommandTable& denied) {
  auto grants_for = [&](std::string_view command, AllowedCommandTable& table) {
    std::vector<CommandGrant>& list = table[std::string(command)];
    // Every remote grant compiles its own copy of the pattern, so none is ever compiled at call time.
    if (capability.admits_local) {
      list.push_back(CommandGrant{GrantOrigin::local(), capability.windows, {}, std::nullopt});
    }
    if (capability.admits_remote) {
      list.push_back(
          CommandGrant{GrantOrigin::remote(web_app_pattern()), capability.windows, {}, std::nullopt});
    }
  };
  for (const std::string& command : entry.commands_allowed) grants_for(command, allowed);
  for (const std::string& command : entry.commands_denied) grants_for(command, denied);
}

bool admits_page(const CommandGrant& grant, PageKind kind, const Url& page_url) {
  if (grant.origin.is_local()) return kind == PageKind::kLocal;
  return kind == PageKind::kRemote && grant.origin.remote_pattern()->compiled->matches(page_url);
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (qm::glob_match(pattern, label)) return true;
  }
  return false;
}

bool admits_caller(const CommandGrant& grant, const PageCaller& caller) {
  return any_glob_matches(grant.webview_patterns, caller.webview_label) ||
         any_glob_matches(grant.window_patterns, caller.window_label);
}

}  // namespace

PageKind classify_page(const Url& page_url, const AppPageAddress& app_pages) {
  // The application's own page address (its scheme and host) is local, and so is every other address
  // under its scheme: only the program's own page server answers that scheme, whatever the host. Any
  // other page, http://localhost included, is remote and must match a remote grant's pattern.
  return page_url.scheme() == app_pages.scheme ? PageKind::kLocal : PageKind::kRemote;
}

CommandAuthority CommandAuthority::built_in(std::span<const std::string> capability_ids) {
  TextMap<PermissionManifest> manifests;
  manifests.emplace(std::string(kAppManifestKey), app_manifest());
  for (std::string_view key : kStandardManifestKeys)
    manifests.emplace(std::string(key), standard_manifest(key));

  const PermissionManifest& app = manifests.at(std::string(kAppManifestKey));
  const std::vector<Capability> known = capabilities();
  AllowedCommandTable allowed;
  AllowedCommandTable denied;
  for (const std::string& id : capability_ids) {
    const Capability* capability = nullptr;
    for (const Capability& candidate : known) {
      if (candidate.id == id) capability = &candidate;
    }
    if (capability == nullptr) qm::fatal("unknown capability " + id);
    for (const std::string& permission : capability->permissions) {
      auto entry = app.permissions.find(permission);
      if (entry == app.permissions.end())
        qm::fatal("capability " + id + " names unknown permission " + permission);
      resolve_permission(*capability, entry->second, allowed, denied);
    }
  }
  return CommandAuthority(std::move(manifests), std::move(allowed), std::move(denied), true);
}

CommandAuthority::CommandAuthority(TextMap<PermissionManifest> manifests,
                                   AllowedCommandTable allowed_commands, AllowedCommandTable denied_commands,
                                   bool checks_app_commands)
    : manifests_(std::move(manifests)),
      allowed_commands_(std::move(allowed_commands)),
      denied_commands_(std::move(denied_commands)),
      checks_app_commands_(checks_app_commands) {}

CommandAuthority::CommandAuthority(CommandAuthority&& other) noexcept
    : manifests_(std::move(other.manifests_)),
      allowed_commands_(std::move(other.allowed_commands_)),
      denied_commands_(std::move(other.denied_commands_)),
      scope_tables_(std::move(other.scope_tables_)),
      checks_app_commands_(other.checks_app_commands_) {}

CommandAuthority& CommandAuthority::operator=(CommandAuthority&& other) noexcept {
  if (this != &other) {
    std::scoped_lock both(lock_, other.lock_);
    manifests_ = std::move(other.manifests_);
    allowed_commands_ = std::move(other.allowed_commands_);
    denied_commands_ = std::move(other.denied_commands_);
    scope_tables_ = std::move(other.scope_tables_);
    checks_app_commands_ = other.checks_app_commands_;
  }
  return *this;
}

CheckResult CommandAuthority::check(std::string_view command, const PageCaller& caller,
                                    const AppPageAddress& app_pages) const {
  auto refusal = [&] { return Error{"Command " + std::string(command) + " not allowed by ACL"}; };

  // A page whose address cannot be read is neither one of ours nor matched by any pattern.
  Result<Url> page_url = Url::parse(caller.page_url);
  if (!page_url.ok()) return refusal();
  const PageKind kind = classify_page(*page_url, app_pages);

  bool denied = false;
  std::vector<const CommandGrant*> matched;
  {
    // Held only for the lookups and the matching, never while the call is answered or handled.
    std::lock_guard guard(lock_);
    if (auto entry = denied_commands_.find(command); entry != denied_commands_.end()) {
      // A denial looks at the kind of page only, not at the labels.
      for (const CommandGrant& grant : entry->second) {
        if (admits_page(grant, kind, *page_url)) denied = true;
      }
    }
    if (auto entry = allowed_commands_.find(command); !denied && entry != allowed_commands_.end()) {
      for (const CommandGrant& grant : entry->second) {
        if (admits_page(grant, kind, *page_url) && admits_caller(grant, caller)) matched.push_back(&grant);
      }
    }
  }

  const bool app_command = !command.starts_with("plugin:");
  if (!checks_app_commands_ && app_command && kind == PageKind::kLocal) return matched;
  if (denied || matched.empty()) return refusal();
  return matched;
}

}  // namespace qm::config
