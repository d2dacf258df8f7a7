// The user's X cursor theme, read through libXcursor: the image a theme gives a
// cursor name, at the theme and size that X resources and XCURSOR_THEME /
// XCURSOR_SIZE choose (XCURSOR_PATH says where themes live).
//
// Thread rule: LoadThemeCursor on the thread that owns the display (the main
// thread); straightRGBA on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace tarnwick::internal::xcursor {

// One cursor picture: straight (not premultiplied) RGBA, four bytes a pixel, rows top down.
struct cursorImage {
  int width = 0;
  int height = 0;
  int xhot = 0;
  int yhot = 0;
  std::vector<uint8_t> rgba;
};

// The picture of the first of names that the user's theme (or the "default" theme)
// has, at the nearest size it offers; none when it has none of them. An animated
// cursor gives its first frame.
[[nodiscard]] std::optional<cursorImage> LoadThemeCursor(_XDisplay* display, std::span<const std::string_view> names);

// Xcursor's premultiplied ARGB pixels as straight RGBA bytes, rounded so that
// premultiplying them again with truncation (as GLFW does) gives the same pixels.
[[nodiscard]] std::vector<uint8_t> straightRGBA(std::span<const uint32_t> premultipliedARGB);

}  // namespace tarnwick::internal::xcursor
