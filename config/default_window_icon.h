// The default window icon's pixels, generated at build time from the welcome page's mark.
#pragma once

#include <array>
#include <cstdint>

namespace qm::config {

inline constexpr std::uint32_t kDefaultWindowIconSize = 32;

// 32 x 32 straight-alpha RGBA.
extern const std::array<std::uint8_t, kDefaultWindowIconSize * kDefaultWindowIconSize * 4>
    kDefaultWindowIconRgba;

}  // namespace qm::config
