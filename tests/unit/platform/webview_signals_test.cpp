// The decisions of the webview's signal handlers that need no webview.
#include "platform/webview_signals.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm::platform {
namespace {

struct ResponseCase {
  const char* what;
  ResponseFacts facts;
  bool download;
};

TEST(UnshowableResponses, OnlyTheMainFramesSuccessfulDocumentWithABodyIsSaved) {
  const std::vector<ResponseCase> cases = {
      {"a zip export", {true, false, 200, false}, true},
      {"created", {true, false, 201, false}, true},
      {"partial content", {true, false, 206, false}, true},
      {"the last success", {true, false, 299, false}, true},
      // What the webview shows keeps being shown.
      {"a page", {true, true, 200, false}, false},
      {"a frame's document", {false, false, 200, false}, false},
      // An error page or a redirect is not the file that was asked for.
      {"not found", {true, false, 404, false}, false},
      {"a server error", {true, false, 500, false}, false},
      {"a redirect", {true, false, 302, false}, false},
      {"an informational status", {true, false, 199, false}, false},
      {"no status at all", {true, false, 0, false}, false},
      {"a status past the successes", {true, false, 300, false}, false},
      // Nothing to save.
      {"no content", {true, false, 204, false}, false},
      {"reset content", {true, false, 205, false}, false},
      {"an announced empty body", {true, false, 200, true}, false},
  };
  for (const ResponseCase& c : cases) {
    EXPECT_EQ(saves_as_download(c.facts), c.download) << c.what << " (" << c.facts.status << ")";
  }
}

}  // namespace
}  // namespace qm::platform
