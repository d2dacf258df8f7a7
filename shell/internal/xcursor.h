// The user's X cursor theme: the image a theme gives a cursor name, at the theme
// and size that X resources and XCURSOR_THEME / XCURSOR_SIZE choose, looked up as
// libXcursor looks it up (its library path, XCURSOR_PATH, and each theme's
// Inherits), then the "default" theme.
//
// The shell finds the files itself: libXcursor opens whatever stands under a
// cursor's name, and a FIFO there blocks its open, and the main thread, for ever.
// Each candidate is opened without blocking and kept only when it is a regular
// file, which libXcursor is then given to read.
//
// Thread rule: LoadThemeCursor and CoreCursorsOnly on the thread that owns the
// display (the main thread); straightRGBA and FindThemeFile on any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

struct fileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using ownedFile = std::unique_ptr<std::FILE, fileCloser>;

// The open file of the cursor name in theme (or a theme it inherits), searched in
// the colon-separated library path with "~" for home; none when no regular file
// stands under the name there.
[[nodiscard]] ownedFile FindThemeFile(std::string_view theme, std::string_view name, std::string_view libraryPath,
                                      const char* home);

// While it lives, cursors the display makes from X's core cursor font (GLFW's
// standard cursors) come from that font alone: libXcursor would otherwise look
// for the shape in the theme, opening its files itself.
class CoreCursorsOnly {
 public:
  explicit CoreCursorsOnly(_XDisplay* display);
  ~CoreCursorsOnly();
  CoreCursorsOnly(const CoreCursorsOnly&) = delete;
  CoreCursorsOnly& operator=(const CoreCursorsOnly&) = delete;

 private:
  _XDisplay* display_;
  std::optional<std::string> theme_;
};

// Xcursor's premultiplied ARGB pixels as straight RGBA bytes, rounded so that
// premultiplying them again with truncation (as GLFW does) gives the same pixels.
[[nodiscard]] std::vector<uint8_t> straightRGBA(std::span<const uint32_t> premultipliedARGB);

}  // namespace tarnwick::internal::xcursor
