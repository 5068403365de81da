// The content security policy of the program's own pages, and how it is completed for one response.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/embedded_files.h"

namespace qm::config {

// A directive's sources: one text with the sources separated by single spaces, or a list of sources.
using CspSources = std::variant<std::string, std::vector<std::string>>;

// Directive name -> sources. Nothing may depend on the order the directives are written in.
using CspDirectiveMap = std::map<std::string, CspSources>;

// Whether the page server adds nonces, "'self'" and page hashes to a directive.
struct PolicyCompletion {
  // The flag form: true turns completion off for every directive.
  struct AllDirectives {
    bool disabled;
  };
  // The list form: completion is off for the directives named.
  using DisabledDirectives = std::vector<std::string>;

  std::variant<AllDirectives, DisabledDirectives> setting = AllDirectives{.disabled = false};

  bool enabled_for(std::string_view directive) const;
};

// Placeholders a page may carry where a script or style element wants a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUILLMARSH_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUILLMARSH_STYLE_NONCE__";

struct CompletedPolicy {
  std::string header_value;  // the "Content-Security-Policy" header's value
  std::string page_text;     // the page with every placeholder replaced by its nonce
};

using NonceSource = std::function<std::uint64_t()>;

// Completes a copy of `policy` for one served HTML page. For "script-src" and then "style-src", when
// completion is enabled for it: each placeholder occurrence in the page becomes a fresh nonce (a
// decimal u64) noted as "'nonce-N'"; with neither nonces nor hashes of that kind the directive stays as
// it is; otherwise the directive is created if missing, gets "'self'" unless it has it, and then the
// nonces and the hashes in order. The header is every directive as "name sources", joined by "; ".
CompletedPolicy complete_page_policy(const CspDirectiveMap& policy, const PolicyCompletion& completion,
                                     std::string_view page_text, const std::vector<ScriptHash>& page_hashes,
                                     const NonceSource& next_nonce);

// The same with nonces from the secure random source.
CompletedPolicy complete_page_policy(const CspDirectiveMap& policy, const PolicyCompletion& completion,
                                     std::string_view page_text, const std::vector<ScriptHash>& page_hashes);

}  // namespace qm::config
