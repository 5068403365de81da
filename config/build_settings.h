// The three values a build chooses: the web app's origin, the update manifest's address and the key
// that signs updates. The program links one definition of them: production values for the shipped
// program, local ones for the end-to-end test build.
#pragma once

#include <string_view>

namespace qm::config {

// The web app's HTTPS origin: scheme and host, no port, no path.
extern const std::string_view QUIL_APP_URL;

// The address of the update manifest, ending in "/desktop/latest.json".
extern const std::string_view UPDATE_ENDPOINT;

// The standard Base64 text of the two-line minisign public-key file that verifies update signatures.
extern const std::string_view UPDATE_PUBKEY;

}  // namespace qm::config
