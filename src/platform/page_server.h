// How a request for one of the program's own pages is answered from the embedded files: which file,
// which content type, which headers. Plain functions, so they are tested without a webview.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/context.h"

namespace qm::platform {

// The file keys to try for a request path, in order: the path with one trailing "/" removed,
// percent-decoded, one leading "/" removed ("index.html" when nothing is left), then looked up as
// "/p", "/p.html", "/p/index.html" and finally "/index.html".
std::vector<std::string> page_candidates(std::string_view request_path);

struct PageFile {
  std::string path;  // the key it was found under
  std::vector<std::uint8_t> bytes;
};

using FileLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view path)>;

// The first candidate that `lookup` finds, or nothing when not even "/index.html" is there.
std::optional<PageFile> find_page(std::string_view request_path, const FileLookup& lookup);

// The content type for a file key, by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

struct PageResponse {
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Completes the page policy for one HTML page (its key and text): the header value and the page
// with its nonce placeholders filled in; nothing when there is no policy to send.
using PolicyForPage = std::function<std::optional<config::CompletedPolicy>(std::string_view page_path,
                                                                           std::string_view page_text)>;

// The whole answer for a request path: the page found, its type, and for a key ending in ".html"
// the header "Cross-Origin-Opener-Policy: same-origin" and the "Content-Security-Policy" header
// (with the page text the policy completion gave back). Nothing when the table holds no page at all.
std::optional<PageResponse> answer_page_request(std::string_view request_path, const FileLookup& lookup,
                                                const PolicyForPage& policy_for_page);

// The same, over the context's embedded files and page policy.
std::optional<PageResponse> answer_page_request(const config::Context& context,
                                                std::string_view request_path);

}  // namespace qm::platform
