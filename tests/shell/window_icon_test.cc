/*
 * Tests how icon images are shrunk to stay within an item limit, and how pixels are averaged when
 * an image gets smaller. The first test compares only sizes and item counts, so it uses images of
 * one colour; the second uses a few hand-set pixels and compares every byte.
 */
#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnwick {
namespace {

// Repeats rgba once per pixel, so it must hold exactly four bytes for the buffer to match the
// size.
Image solid(int width, int height, std::vector<uint8_t> rgba) {
  Image image{width, height, {}};
  for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

// Flattens the images to width, height, width, height and so on, and checks on the way that each
// buffer has four bytes per pixel.
std::vector<int> sizes(const std::vector<Image>& images) {
  std::vector<int> out;
  for (const Image& image : images) {
    out.push_back(image.width);
    out.push_back(image.height);
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  }
  return out;
}

TEST(FitIconImagesTest, ScalesDownByOneFactorOnlyWhatDoesNotFit) {
  struct fitCase {
    const char* what;
    std::vector<Image> images;
    size_t maxItems;
    std::vector<int> sizes;
  };
  // An image costs 2 items plus one per pixel, so 4 x 4 costs 18; with a limit of 17 it becomes 3
  // x 3, which costs 11. For 100 x 50 the limit leaves 1250 of 5000 pixels, a quarter, so each
  // side is halved. Two images need at least 2 * (2 + 1) = 6 items, so a limit of 5 gives an empty
  // list.
  for (const fitCase& c : {
           fitCase{"fits exactly", {solid(4, 4, {1, 2, 3, 4})}, 2 + 16, {4, 4}},
           fitCase{"one item too many", {solid(4, 4, {1, 2, 3, 4})}, 2 + 15, {3, 3}},
           fitCase{"the X server's size for 4096 x 4096", {solid(4096, 4096, {1, 2, 3, 4})}, 4194303 - 7, {2047, 2047}},
           fitCase{"proportions kept", {solid(100, 50, {1, 2, 3, 4})}, 2 + 1250, {50, 25}},
           fitCase{"a side never below one pixel", {solid(1, 1000, {1, 2, 3, 4})}, 2 + 100, {1, 100}},
           fitCase{"every image by the same factor",
                   {solid(40, 40, {1, 2, 3, 4}), solid(20, 20, {1, 2, 3, 4})},
                   2 * 2 + 500,
                   {20, 20, 10, 10}},
           fitCase{"not even one pixel each", {solid(4, 4, {1, 2, 3, 4}), solid(4, 4, {1, 2, 3, 4})}, 5, {}},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<Image> fitted = fitIconImages(c.images, c.maxItems);
    EXPECT_EQ(sizes(fitted), c.sizes);
    EXPECT_LE(iconPropertyItems(fitted), c.maxItems);
  }
}

TEST(ScaleDownImageTest, AveragesTheCoveredPixelsWeightedByAlpha) {
  // 4 x 2: left block opaque red and green, right block one opaque blue among transparent white.
  Image image{4, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0,   0,   255, 255, 255, 255, 255, 0,
                     255, 0, 0, 255, 0, 255, 0, 255, 255, 255, 255, 0,   255, 255, 255, 0}};
  // Each target pixel covers a 2 x 2 block. On the left, two red and two green pixels give 255 * 2
  // / 4 = 127.5, rounded to 128. On the right, alpha is 255 / 4 = 63.75, rounded to 64.
  Image scaled = scaleDownImage(image, 2, 1);
  EXPECT_EQ(scaled.width, 2);
  EXPECT_EQ(scaled.height, 1);
  // Transparent pixels lend no colour: the right pixel is blue at a quarter's alpha.
  EXPECT_EQ(scaled.pixels, (std::vector<uint8_t>{128, 128, 0, 255, 0, 0, 255, 64}));

  // At its own size every pixel stays, but a transparent one has no colour to keep.
  Image same = scaleDownImage(image, 4, 2);
  EXPECT_EQ(same.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0,
                                               255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0,   0,   0, 0, 0, 0}));
}

}  // namespace
}  // namespace tarnwick
