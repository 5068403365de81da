// Which page may call which page command: the built-in permission data and the check that the
// page-command bridge runs for every call before any handler sees it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "base/url_pattern.h"

namespace qm::config {

// Ordered maps keyed by text compare their keys byte for byte and can be searched with a string_view.
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

// One permission: the commands it allows or forbids.
struct PermissionEntry {
  std::string permission_id;  // equal to the entry's key in its manifest
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
};

// A named set of permissions. A member of the same manifest is written bare; one of another manifest as
// "<manifest key>:<identifier>".
struct PermissionGroup {
  std::string group_id;
  std::string description;
  std::vector<std::string> member_ids;
};

// The permission definitions of the application or of one platform service.
struct PermissionManifest {
  std::optional<PermissionGroup> default_group;  // what the identifier "default" stands for
  TextMap<PermissionEntry> permissions;
  TextMap<PermissionGroup> groups;
  std::optional<nlohmann::json> global_scope_schema;
};

// Pages admitted by URL: the pattern's source text and its compiled form, compiled once while the
// authority is built and shared read-only from then on.
struct RemotePagePattern {
  std::string pattern_text;
  std::shared_ptr<const UrlPattern> compiled;
};

// Which kind of page a grant admits: the application's own pages, or remote pages matching a pattern.
class GrantOrigin {
 public:
  static GrantOrigin local() { return GrantOrigin(Local{}); }
  static GrantOrigin remote(RemotePagePattern pattern) { return GrantOrigin(std::move(pattern)); }

  bool is_local() const { return std::holds_alternative<Local>(kind_); }
  // The pattern of a remote grant; nullptr for a local one.
  const RemotePagePattern* remote_pattern() const { return std::get_if<RemotePagePattern>(&kind_); }

 private:
  struct Local {};
  explicit GrantOrigin(std::variant<Local, RemotePagePattern> kind) : kind_(std::move(kind)) {}
  std::variant<Local, RemotePagePattern> kind_;
};

// One way in which a command may be reached.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> window_patterns;   // glob patterns matched against the whole window label
  std::vector<std::string> webview_patterns;  // glob patterns matched against the whole webview label
  std::optional<std::string> scope_id;
};

// Command name exactly as a page sends it → its grants, in the order of the capabilities that made them.
using AllowedCommandTable = TextMap<std::vector<CommandGrant>>;

// Values that limit what an allowed command may act on, per grant scope id and per manifest. No grant
// names a scope and nothing in the program reads one, so both stay empty.
struct ScopeTables {
  TextMap<std::vector<nlohmann::json>> by_scope_id;
  TextMap<std::vector<nlohmann::json>> by_manifest;
};

// The scheme and host under which the webview serves the application's own embedded pages. The platform
// owns these names; the check takes them as an argument so that this layer does not depend on it.
struct AppPageAddress {
  std::string_view scheme;
  std::string_view host;
};

enum class PageKind { kLocal, kRemote };

// Local when the URL is under the application's own page scheme (its page address or any other host
// there, all answered by the program's own page server), remote otherwise.
PageKind classify_page(const Url& page_url, const AppPageAddress& app_pages);

// Who is calling: the calling webview's label, the label of its window and the URL of its page as the
// bridge reports it.
struct PageCaller {
  std::string_view webview_label;
  std::string_view window_label;
  std::string_view page_url;
};

// Refused: the error's message is the text the call is answered with. Allowed: the grants that matched,
// in table order; they point into the authority, which lives as long as the process.
using CheckResult = Result<std::vector<const CommandGrant*>>;

class CommandAuthority {
 public:
  // The program's one authority: the application's manifest, the platform's standard manifests, and the
  // grants of the capabilities named by `capability_ids`, resolved in that order. An unknown capability
  // id or a pattern that does not compile is fatal.
  static CommandAuthority built_in(std::span<const std::string> capability_ids);

  CommandAuthority(TextMap<PermissionManifest> manifests, AllowedCommandTable allowed_commands,
                   AllowedCommandTable denied_commands, bool checks_app_commands);

  // The lock is not moved: each authority has its own.
  CommandAuthority(CommandAuthority&& other) noexcept;
  CommandAuthority& operator=(CommandAuthority&& other) noexcept;

  // Whether the page of `caller` may call `command` (compared byte for byte). The refusal text is
  // "Command {} not allowed by ACL" with the name exactly as sent.
  CheckResult check(std::string_view command, const PageCaller& caller,
                    const AppPageAddress& app_pages) const;

  const TextMap<PermissionManifest>& manifests() const { return manifests_; }
  const AllowedCommandTable& allowed_commands() const { return allowed_commands_; }
  const AllowedCommandTable& denied_commands() const { return denied_commands_; }
  const ScopeTables& scope_tables() const { return scope_tables_; }
  bool checks_app_commands() const { return checks_app_commands_; }

 private:
  TextMap<PermissionManifest> manifests_;
  AllowedCommandTable allowed_commands_;
  AllowedCommandTable denied_commands_;
  ScopeTables scope_tables_;
  bool checks_app_commands_ = true;
  mutable std::mutex lock_;
};

// The identifier of the application's own manifest.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

}  // namespace qm::config
