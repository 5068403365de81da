/*
 * Serves the program's own embedded pages. A request path becomes an ordered list of candidate
 * file keys, and the first key the lookup finds is the file served. Its content type comes from
 * its extension. A key ending in ".html" also gets the opener-policy header, plus a
 * Content-Security-Policy header and rewritten text when the policy callback returns a policy. The
 * context overload binds the lookup to the context's embedded files and the policy to its
 * page-policy completion.
 */
#include "platform/page_server.h"

#include <array>

#include "base/url_encoding.h"

namespace qm::platform {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size check comes first so that the substr offset can never underflow.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Example: "/docs/" becomes "docs", giving "/docs", "/docs.html", "/docs/index.html",
// "/index.html". An empty path or "/" gives "/index.html" first and last.
std::vector<std::string> page_candidates(std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = url_detail::percent_decode(path);
  std::string_view key = decoded;
  if (!key.empty() && key.front() == '/') key.remove_prefix(1);
  std::string name = key.empty() ? std::string("index.html") : std::string(key);
  // The final "/index.html" makes every unmatched path fall back to the index page, so a lookup
  // fails only when that key is absent.
  return {"/" + name, "/" + name + ".html", "/" + name + "/index.html", "/index.html"};
}

std::optional<PageFile> find_page(std::string_view request_path, const FileLookup& lookup) {
  for (std::string& candidate : page_candidates(request_path)) {
    // Moving out of the candidate is harmless because the list is a temporary and the loop ends
    // here.
    if (auto bytes = lookup(candidate)) return PageFile{std::move(candidate), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array kTypes = {
      Type{".html", "text/html; charset=utf-8"},
      Type{".htm", "text/html; charset=utf-8"},
      Type{".js", "text/javascript; charset=utf-8"},
      Type{".mjs", "text/javascript; charset=utf-8"},
      Type{".css", "text/css; charset=utf-8"},
      Type{".json", "application/json"},
      Type{".svg", "image/svg+xml"},
      Type{".png", "image/png"},
      Type{".jpg", "image/jpeg"},
      Type{".jpeg", "image/jpeg"},
      Type{".gif", "image/gif"},
      Type{".webp", "image/webp"},
      Type{".ico", "image/vnd.microsoft.icon"},
      Type{".woff2", "font/woff2"},
      Type{".woff", "font/woff"},
      Type{".ttf", "font/ttf"},
      Type{".txt", "text/plain; charset=utf-8"},
      Type{".wasm", "application/wasm"},
  };
  // The slash keeps a folder's dot ("/a.b/c") from being taken for the file's extension.
  std::size_t slash = path.rfind('/');
  // The name is lowercased, so "LOGO.PNG" matches ".png".
  const std::string name =
      url_detail::ascii_lowercase(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (const Type& type : kTypes) {
    if (ends_with(name, type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

std::optional<PageResponse> answer_page_request(std::string_view request_path, const FileLookup& lookup,
                                                const PolicyForPage& policy_for_page) {
  std::optional<PageFile> file = find_page(request_path, lookup);
  if (!file) return std::nullopt;
  PageResponse response;
  response.content_type = std::string(content_type_for(file->path));
  response.body = std::move(file->bytes);
  // This test is on the found key as it stands, without lowercasing, so ".htm" files and
  // upper-case names get their type but no headers.
  if (ends_with(file->path, ".html")) {
    // Leaving a page with this policy for another origin switches the browsing context group, and
    // WebKit gives the new group a web process of its own. So the web app's pages never start in
    // the process that showed ours, with what our page left behind in its memory.
    response.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
    // The view reads the body's bytes. The callback uses it before the body is reassigned below,
    // which would leave it dangling.
    std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    if (std::optional<config::CompletedPolicy> policy = policy_for_page(file->path, text)) {
      response.headers.emplace_back("Content-Security-Policy", std::move(policy->header_value));
      response.body.assign(policy->page_text.begin(), policy->page_text.end());
    }
  }
  return response;
}

std::optional<PageResponse> answer_page_request(const config::Context& context,
                                                std::string_view request_path) {
  // The lambdas capture `context` by reference, which is only valid because they run within this
  // call.
  return answer_page_request(
      request_path, [&](std::string_view path) { return context.embedded_files.get_embedded_file(path); },
      [&](std::string_view path, std::string_view text) {
        return config::complete_page_policy(context, path, text);
      });
}

}  // namespace qm::platform
