/*
 * Checks the conversion of tray icon pixels from RGBA to ARGB and the escaping of menu labels.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace qm::platform {
namespace {

TEST(TrayIconPixels, RgbaBecomesArgbInNetworkByteOrder) {
  // There are two pixels, RGBA 11 22 33 44 and ff 00 80 00, and each alpha byte moves to the front
  // of its pixel.
  const std::array<std::uint8_t, 8> rgba = {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0x00};
  const std::vector<std::uint8_t> argb = argb32_from_rgba(config::RgbaImage{rgba, 2, 1});
  EXPECT_EQ(argb, (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xff, 0x00, 0x80}));
}

TEST(DbusmenuLabel, UnderscoresShowAsTheyAre) {
  EXPECT_EQ(dbusmenu_label("Quit Quillmarsh"), "Quit Quillmarsh");
  // Each underscore is doubled, so the four underscores here come back as eight.
  EXPECT_EQ(dbusmenu_label("_a__b_"), "__a____b__");
  EXPECT_EQ(dbusmenu_label(""), "");
}

}  // namespace
}  // namespace qm::platform
