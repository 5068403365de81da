// The values a build chooses: the web app's origin, the update manifest's address, the key that signs
// updates, and (in test builds only) how long the first background update check waits. The program links one
// definition of them: production values for the shipped program, local ones for the end-to-end test build.
#pragma once

#include <string_view>

namespace qm::config {

// The web app's HTTPS origin: scheme and host, no port, no path.
extern const std::string_view QUIL_APP_URL;

// The address of the update manifest, ending in "/desktop/latest.json".
extern const std::string_view UPDATE_ENDPOINT;

// The standard Base64 text of the two-line minisign public-key file that verifies update signatures.
extern const std::string_view UPDATE_PUBKEY;

// Seconds from the start of the background update checks to the first one: 20 in the program; the
// end-to-end test build may be configured with less.
extern const unsigned FIRST_UPDATE_CHECK_SECONDS;

// Seconds the setup step waits before it builds the main window: 0 in the program and in the
// end-to-end test build; only the slow-start variant of the test build waits, so that its tests can
// launch the program again while the first instance is still starting.
extern const unsigned START_HOLD_SECONDS;

}  // namespace qm::config
