// How a failed load of the top-level page is told apart: the webview's error domains and codes.
#include "platform/load_failure.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <vector>

namespace qm::platform {
namespace {

// The errors a failed load of the top-level page comes with, as WebKit reports them: GIO's and the
// resolver's for the network, TLS once the TLS-error signal has gone unanswered, libsoup's for a
// broken answer, and WebKit's own. Nothing for what the webview shows no page for either.
TEST(ClassifyLoadFailure, TheNetworkShowsTheProgramsPageStopsAndDownloadsShowNothing) {
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    std::optional<LoadFailure> failure;
  };
  const std::vector<Case> cases = {
      {"connection refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::kNetwork},
      {"connection reset", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadFailure::kNetwork},
      {"network unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::kNetwork},
      {"timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::kNetwork},
      {"unknown host", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::kNetwork},
      {"certificate not accepted", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::kNetwork},
      {"too many redirects", SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS,
       LoadFailure::kNetwork},
      {"webview's transport error", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT,
       LoadFailure::kNetwork},
      {"webview's network failure", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadFailure::kNetwork},
      {"unknown domain", g_quark_from_static_string("qm-test-error"), 1, LoadFailure::kNetwork},
      {"address not shown", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, LoadFailure::kRefused},
      {"type not shown", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE,
       LoadFailure::kRefused},
      {"restricted port", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
       LoadFailure::kRefused},
      {"cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, std::nullopt},
      {"cancelled by GIO", G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
      {"became a download", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
       std::nullopt},
      {"media player took over", WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_load_failure(c.domain, c.code), c.failure);
  }
}

}  // namespace
}  // namespace qm::platform
