/*
 * Fetches a cursor picture through libXcursor and turns its packed premultiplied ARGB pixels into
 * straight RGBA bytes. LoadThemeCursor tries the names in order at one theme and size, and the
 * first usable image goes through straightRGBA, which undoes the alpha on each colour byte. The
 * returned picture holds its own bytes, so the library's image can be freed on the way out.
 */
#include "shell/internal/xcursor.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarnwick::internal::xcursor {
namespace {

struct imageDestroyer {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};
using ownedImage = std::unique_ptr<XcursorImage, imageDestroyer>;

// The smallest straight value whose premultiplied form, truncated, is the given one.
uint8_t unpremultiply(uint32_t premultiplied, uint32_t alpha) {
  if (alpha == 0) return 0;
  // Rounding up makes truncation land on the input again: 64 at alpha 128 gives 16447 / 128 = 128,
  // and 128 * 128 / 255 is 64, where 127 would give 63. A colour above its alpha would pass 255,
  // hence the cap.
  return static_cast<uint8_t>(std::min<uint32_t>(255, (premultiplied * 255 + alpha - 1) / alpha));
}

}  // namespace

std::optional<cursorImage> LoadThemeCursor(_XDisplay* display, std::span<const std::string_view> names) {
  // Null theme: libXcursor then looks in the "default" theme alone.
  const char* theme = XcursorGetTheme(display);
  const int size = XcursorGetDefaultSize(display);
  for (std::string_view name : names) {
    ownedImage image(XcursorLibraryLoadImage(std::string(name).c_str(), theme, size));
    if (!image || image->width == 0 || image->height == 0) continue;
    const size_t count = static_cast<size_t>(image->width) * image->height;
    return cursorImage{
        .width = static_cast<int>(image->width),
        .height = static_cast<int>(image->height),
        .xhot = static_cast<int>(image->xhot),
        .yhot = static_cast<int>(image->yhot),
        .rgba = straightRGBA(std::span<const uint32_t>(image->pixels, count)),
    };
  }
  return std::nullopt;
}

std::vector<uint8_t> straightRGBA(std::span<const uint32_t> premultipliedARGB) {
  std::vector<uint8_t> rgba;
  rgba.reserve(premultipliedARGB.size() * 4);
  for (uint32_t pixel : premultipliedARGB) {
    const uint32_t alpha = pixel >> 24;
    rgba.push_back(unpremultiply((pixel >> 16) & 0xFF, alpha));
    rgba.push_back(unpremultiply((pixel >> 8) & 0xFF, alpha));
    rgba.push_back(unpremultiply(pixel & 0xFF, alpha));
    rgba.push_back(static_cast<uint8_t>(alpha));
  }
  return rgba;
}

}  // namespace tarnwick::internal::xcursor
