#include "shell/internal/xcursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnwick::internal::xcursor {
namespace {

// GLFW premultiplies a straight RGBA cursor image with truncation: (value * alpha) / 255.
uint32_t premultiplyAsGLFW(const uint8_t* rgba) {
  const uint32_t alpha = rgba[3];
  return alpha << 24 | (rgba[0] * alpha / 255) << 16 | (rgba[1] * alpha / 255) << 8 | (rgba[2] * alpha / 255);
}

TEST(XcursorTest, StraightPixelsPremultiplyBackToTheThemesPixels) {
  // Every premultiplied value a valid pixel can hold, in each channel, at every alpha.
  std::vector<uint32_t> pixels;
  for (uint32_t alpha = 0; alpha <= 255; ++alpha) {
    for (uint32_t value = 0; value <= alpha; ++value) {
      pixels.push_back(alpha << 24 | value << 16 | (alpha - value) << 8 | value / 2);
    }
  }
  const std::vector<uint8_t> rgba = straightRGBA(pixels);
  ASSERT_EQ(rgba.size(), pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(premultiplyAsGLFW(&rgba[i * 4]), pixels[i]) << std::hex << "pixel 0x" << pixels[i];
  }
}

TEST(XcursorTest, OpaqueAndTransparentPixelsAndOutOfRangeValues) {
  // A premultiplied value above its alpha cannot come from a straight colour: it saturates.
  const std::vector<uint32_t> pixels = {0xFF102030, 0x00000000, 0x80FF0000};
  EXPECT_EQ(straightRGBA(pixels), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0x80}));
}

}  // namespace
}  // namespace tarnwick::internal::xcursor
