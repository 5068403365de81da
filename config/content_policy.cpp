/*
 * Builds one response's Content-Security-Policy header from a configured directive map.
 * complete_page_policy copies the map, then works through script-src and then style-src where
 * PolicyCompletion allows it. For each, it swaps every nonce placeholder in the page for a fresh
 * number and appends the nonce sources and the page's hashes of that kind. The helpers let these
 * steps work on either CspSources form, a space-separated text or a list, and keep whichever form
 * the directive already has.
 */
#include "config/content_policy.h"

#include <algorithm>

#include "base/digest.h"

namespace qm::config {
namespace {

// The text form is split at each single space, so "'self' data:" yields "'self'" and "data:".
// Looping while start <= size still tests the last token, and doubled or trailing spaces produce
// empty tokens.
bool has_source(const CspSources& sources, std::string_view wanted) {
  if (const auto* list = std::get_if<std::vector<std::string>>(&sources)) {
    return std::find(list->begin(), list->end(), wanted) != list->end();
  }
  const std::string& text = std::get<std::string>(sources);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    if (std::string_view(text).substr(start, end - start) == wanted) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Keeps the directive's form; an empty text gets no leading space, so "" plus "'self'" becomes
// "'self'".
void append_source(CspSources& sources, std::string source) {
  if (auto* list = std::get_if<std::vector<std::string>>(&sources)) {
    list->push_back(std::move(source));
    return;
  }
  std::string& text = std::get<std::string>(sources);
  if (!text.empty()) {
    text += ' ';
  }
  text += source;
}

std::string write_sources(const CspSources& sources) {
  if (const auto* text = std::get_if<std::string>(&sources)) {
    return *text;
  }
  std::string out;
  for (const std::string& source : std::get<std::vector<std::string>>(sources)) {
    if (!out.empty()) {
      out += ' ';
    }
    out += source;
  }
  return out;
}

// Replaces each occurrence of `placeholder` with its own fresh nonce and returns the nonce sources.
std::vector<std::string> insert_nonces(std::string& page, std::string_view placeholder,
                                       const NonceSource& next_nonce) {
  std::vector<std::string> sources;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    const std::string nonce = std::to_string(next_nonce());
    page.replace(at, placeholder.size(), nonce);
    // Resuming after the inserted digits means replaced text is never searched again, and each
    // occurrence calls next_nonce once, so two placeholders give two calls and two sources.
    at += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

}  // namespace

// In the flag form, disabled true turns completion off everywhere; in the list form, a directive
// is off only when its name matches an entry exactly.
bool PolicyCompletion::enabled_for(std::string_view directive) const {
  if (const auto* all = std::get_if<AllDirectives>(&setting)) {
    return !all->disabled;
  }
  const auto& disabled = std::get<DisabledDirectives>(setting);
  return std::find(disabled.begin(), disabled.end(), directive) == disabled.end();
}

CompletedPolicy complete_page_policy(const CspDirectiveMap& configured, const PolicyCompletion& completion,
                                     std::string_view page_text, const std::vector<ScriptHash>& page_hashes,
                                     const NonceSource& next_nonce) {
  CspDirectiveMap policy = configured;  // the configured policy never changes
  CompletedPolicy done{.header_value = {}, .page_text = std::string(page_text)};

  const struct {
    std::string_view directive;
    std::string_view placeholder;
    ScriptHash::Kind kind;
  } completions[] = {
      {"script-src", kScriptNoncePlaceholder, ScriptHash::Kind::kScript},
      {"style-src", kStyleNoncePlaceholder, ScriptHash::Kind::kStyle},
  };
  // script-src comes first, so its nonces are drawn from next_nonce before those of style-src.
  for (const auto& c : completions) {
    if (!completion.enabled_for(c.directive)) {
      continue;
    }
    std::vector<std::string> added = insert_nonces(done.page_text, c.placeholder, next_nonce);
    for (const ScriptHash& hash : page_hashes) {
      if (hash.kind == c.kind) {
        added.push_back(hash.source);
      }
    }
    // With no nonce and no hash, the directive is left as configured, even when it is missing.
    // With the configured script-src "'self'" and one nonce N, it becomes "'self' 'nonce-N'".
    if (added.empty()) {
      continue;
    }
    // A missing directive is created in text form with no sources, and the next step then starts
    // it with "'self'".
    CspSources& sources = policy.try_emplace(std::string(c.directive), std::string()).first->second;
    if (!has_source(sources, "'self'")) {
      append_source(sources, "'self'");
    }
    for (std::string& source : added) {
      append_source(sources, std::move(source));
    }
  }

  // std::map iterates by name, so the directives come out in alphabetical order. A directive whose
  // sources write as empty appears as its bare name.
  for (const auto& [name, sources] : policy) {
    if (!done.header_value.empty()) {
      done.header_value += "; ";
    }
    done.header_value += name;
    if (std::string written = write_sources(sources); !written.empty()) {
      done.header_value += ' ' + written;
    }
  }
  return done;
}

CompletedPolicy complete_page_policy(const CspDirectiveMap& policy, const PolicyCompletion& completion,
                                     std::string_view page_text, const std::vector<ScriptHash>& page_hashes) {
  // Each nonce comes from one call to random_u64.
  return complete_page_policy(policy, completion, page_text, page_hashes, [] { return random_u64(); });
}

}  // namespace qm::config
