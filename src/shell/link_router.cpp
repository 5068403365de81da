#include "shell/link_router.h"

#include <nlohmann/json.hpp>

namespace qm::shell {
namespace {

bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

bool is_path_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::optional<std::string> web_app_path(const Url& link) {
  const std::string_view host = link.host().value_or("");
  const std::string_view path = link.pathname() == "/" ? std::string_view() : link.pathname();
  std::string formed = "/" + std::string(host) + std::string(path);
  // One pass over the text leaves no "//" behind: each slash is kept only when the one before is not.
  std::string collapsed;
  for (char c : formed) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  // Parsed host and path are ASCII (anything else is percent-encoded), so a byte check is a character
  // check: a percent sign or any byte of a non-ASCII character refuses the link.
  for (char c : collapsed) {
    if (!is_path_character(c)) return std::nullopt;
  }
  if (collapsed.find("..") != std::string::npos) return std::nullopt;
  if (is_api_path(collapsed)) return std::nullopt;
  if (std::optional<std::string_view> query = link.query()) collapsed += "?" + std::string(*query);
  return collapsed;
}

ReturnLinkRoute route_return_link(const Url& link, const Url& base) {
  if (link.scheme() != kReturnLinkScheme) return {ReturnLinkRoute::Kind::kOtherScheme, std::nullopt};
  if (link.host() == std::optional<std::string_view>("auth") && link.pathname() == "/callback") {
    return {ReturnLinkRoute::Kind::kSignIn, std::nullopt};
  }
  std::optional<std::string> path = web_app_path(link);
  if (!path) return {ReturnLinkRoute::Kind::kRefused, std::nullopt};
  Result<Url> target = Url::parse(*path, &base);
  // Resolving drops single-dot segments, which the checks above let through: "/./api/keys" (from a
  // link such as "quillmarsh:.//api/keys") would become the API's own path. So the API rule is
  // applied once more to the path that will be loaded.
  if (!target.ok() || is_api_path(target->pathname())) return {ReturnLinkRoute::Kind::kRefused, std::nullopt};
  return {ReturnLinkRoute::Kind::kOpen, std::move(target).value()};
}

bool has_return_link_prefix(std::string_view argument) { return argument.starts_with("quillmarsh://"); }

std::optional<std::vector<Url>> read_new_links_payload(std::string_view payload) {
  // A raw NUL byte is never part of JSON text, but the reader would take it for the end of its input
  // and accept what came before.
  if (payload.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<Url> links;
  links.reserve(value.size());
  for (const nlohmann::json& element : value) {
    if (!element.is_string()) return std::nullopt;
    Result<Url> link = Url::parse(element.get_ref<const std::string&>());
    if (!link.ok()) return std::nullopt;
    links.push_back(std::move(link).value());
  }
  return links;
}

}  // namespace qm::shell
