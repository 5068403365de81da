// The web app this program is the desktop shell of, and the outside services its pages rely on.
#pragma once

#include <array>
#include <string_view>

#include "config/build_settings.h"

namespace qm::config {

// Hosts that stay inside the window (with their subdomains) although they are not the web app: the
// payment provider's two domains and the bot-challenge service, in this order.
inline constexpr std::array<std::string_view, 3> provider_domains = {
    "stripe.com",
    "stripe.network",
    "challenges.cloudflare.com",
};

}  // namespace qm::config
