/*
 * Builds the WebKit context that all windows share, with data and cache directories named after
 * the configured identifier, and serves the program's pages on its own URI scheme.
 * answer_page_scheme_request is that scheme's handler. It receives the config::Context registered
 * as user data and turns answer_page_request's result into either a not-found error or a 200
 * response carrying the page's content type and headers.
 */
#include "platform/web_context.h"

#include <libsoup/soup.h>

#include <string>

#include "platform/page_scheme.h"
#include "platform/page_server.h"

namespace qm::platform {
namespace {

void answer_page_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const config::Context*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is answered as if for the empty path.
  std::optional<PageResponse> page = answer_page_request(context, path != nullptr ? path : "");
  // A page the server does not answer ends the request with G_IO_ERROR_NOT_FOUND, so the webview
  // sees a load error rather than a response.
  if (!page) {
    GErrorPtr error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto body_size = static_cast<gint64>(page->body.size());
  // g_bytes_new copies the body, so the stream does not depend on `page` after this function
  // returns.
  GBytesPtr bytes = GBytesPtr::adopt(g_bytes_new(page->body.data(), page->body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), body_size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
  // Content-Type is set on the response and is also the first HTTP header; the page's own headers
  // follow it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  for (const auto& [name, value] : page->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

Result<GObjectPtr<WebKitWebContext>> create_web_context(const config::Context& context) {
  const std::string identifier = context.config.identifier;
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + identifier;
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
  auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  auto web_context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // Only the context's creation is checked before the scheme is registered on it.
  if (!web_context) return Error{"the webview context could not be created"};

  const std::string scheme(kPageScheme);
  // No destroy notify is given and the pointer is stored, so the config::Context must outlive the
  // web context. The const_cast only fits the untyped user-data parameter.
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), answer_page_scheme_request,
                                         const_cast<config::Context*>(&context), nullptr);
  // Secure, so that the welcome page is a secure context that may fetch the web app over https;
  // CORS-enabled, so that its own requests to the scheme are not refused as cross-origin.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

}  // namespace qm::platform
