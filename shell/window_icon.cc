/*
 * Counts the items a set of icon images needs and, when they are too many, shrinks all images by a
 * common factor. The target sizes are settled first on images without pixels, and the averaging
 * runs once, after the sizes fit.
 */
#include "shell/window_icon.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

namespace tarnwick {

size_t iconPropertyItems(const std::vector<Image>& images) {
  size_t items = 0;
  // The sides are widened before they are multiplied, so the product is not computed in int. A 16
  // x 16 image counts 2 + 256 = 258 items.
  for (const Image& image : images) items += 2 + static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  return items;
}

std::vector<Image> fitIconImages(std::vector<Image> images, size_t maxItems) {
  if (iconPropertyItems(images) <= maxItems) return images;
  size_t pixels = 0;
  for (const Image& image : images) pixels += static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  // Each image needs its two size items and at least one pixel.
  if (maxItems < images.size() * 3) return {};
  // Both sides shrink by the factor, so the pixel count shrinks by its square, hence the root. One
  // 100 x 100 image with maxItems 2502 gives sqrt(2500 / 10000) = 0.5, so 50 x 50. The test above
  // keeps the subtraction from wrapping below zero.
  double factor = std::sqrt(static_cast<double>(maxItems - images.size() * 2) / static_cast<double>(pixels));
  std::vector<Image> scaled;
  // Rounding every side down to at least one pixel can still miss by a little:
  // shrink the factor a step until the images fit.
  for (;; factor *= 0.99) {
    // The loop ends because at worst every image is 1 x 1 and takes three items, which the test
    // above has shown to fit.
    scaled.clear();
    for (const Image& image : images) {
      int width = std::max(1, static_cast<int>(std::floor(image.width * factor)));
      int height = std::max(1, static_cast<int>(std::floor(image.height * factor)));
      scaled.push_back(Image{std::min(width, image.width), std::min(height, image.height), {}});
    }
    if (iconPropertyItems(scaled) <= maxItems) break;
  }
  for (size_t i = 0; i < images.size(); ++i) scaled[i] = scaleDownImage(images[i], scaled[i].width, scaled[i].height);
  return scaled;
}

Image scaleDownImage(const Image& image, int width, int height) {
  assert(width >= 1 && height >= 1 && width <= image.width && height <= image.height);
  Image scaled{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4)};
  const auto span = [](int64_t at, int64_t from, int64_t to) {
    // Neighbouring spans meet without gap or overlap: 5 source pixels onto 2 give 0 to 2 and 2 to
    // 5, the end excluded.
    int64_t begin = at * from / to;
    return std::pair{begin, std::max(begin + 1, (at + 1) * from / to)};
  };
  for (int y = 0; y < height; ++y) {
    auto [top, bottom] = span(y, image.height, height);
    for (int x = 0; x < width; ++x) {
      auto [left, right] = span(x, image.width, width);
      uint64_t colour[3] = {0, 0, 0};
      uint64_t alpha = 0;
      for (int64_t sy = top; sy < bottom; ++sy) {
        const uint8_t* pixel = &image.pixels[static_cast<size_t>((sy * image.width + left) * 4)];
        for (int64_t sx = left; sx < right; ++sx, pixel += 4) {
          for (int c = 0; c < 3; ++c) colour[c] += uint64_t{pixel[c]} * pixel[3];
          alpha += pixel[3];
        }
      }
      const uint64_t count = static_cast<uint64_t>((bottom - top) * (right - left));
      uint8_t* out = &scaled.pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
      // Adding half the divisor rounds to nearest. An opaque pixel of value 255 averaged with a
      // transparent one keeps colour 255 and gets alpha (255 + 1) / 2 = 128. With no alpha at all
      // the colour is 0, which avoids a division by zero.
      for (int c = 0; c < 3; ++c) out[c] = alpha == 0 ? 0 : static_cast<uint8_t>((colour[c] + alpha / 2) / alpha);
      out[3] = static_cast<uint8_t>((alpha + count / 2) / count);
    }
  }
  return scaled;
}

}  // namespace tarnwick
