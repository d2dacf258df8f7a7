#include "shell/internal/xcursor.h"

#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace tarnwick::internal::xcursor {
namespace {

struct imageDestroyer {
  void operator()(XcursorImage* image) const { XcursorImageDestroy(image); }
};
using ownedImage = std::unique_ptr<XcursorImage, imageDestroyer>;

// libXcursor reads only this much of a line of index.theme.
constexpr size_t indexLineLength = 8192;
// More than any index.theme holds; a larger file is not one.
constexpr long indexFileLimit = 1 << 20;

// The smallest straight value whose premultiplied form, truncated, is the given one.
uint8_t unpremultiply(uint32_t premultiplied, uint32_t alpha) {
  if (alpha == 0) return 0;
  // Rounding up makes truncation land on the input again: 64 at alpha 128 gives 16447 / 128 = 128,
  // and 128 * 128 / 255 is 64, where 127 would give 63. A colour above its alpha would pass 255,
  // hence the cap.
  return static_cast<uint8_t>(std::min<uint32_t>(255, (premultiplied * 255 + alpha - 1) / alpha));
}

// The file at path when it is a regular one, opened without waiting for anything:
// a FIFO opens at once this way, and is then passed over like a device.
ownedFile openRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat status{};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return ownedFile(file);
}

// The directories of the library path, "~" standing for home (an element with it is
// skipped without one).
std::vector<std::string> pathDirectories(std::string_view libraryPath, const char* home) {
  std::vector<std::string> directories;
  while (true) {
    const size_t colon = libraryPath.find(':');
    std::string_view element = libraryPath.substr(0, colon);
    if (!element.empty() && element.front() == '~') {
      if (home != nullptr) directories.push_back(std::string(home) + std::string(element.substr(1)));
    } else if (!element.empty()) {
      directories.emplace_back(element);
    }
    if (colon == std::string_view::npos) break;
    libraryPath.remove_prefix(colon + 1);
  }
  return directories;
}

bool isSeparator(char c) {
  return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The themes an index.theme's first "Inherits" line names.
std::vector<std::string> inheritedThemes(std::FILE* index) {
  std::vector<std::string> themes;
  std::string line(indexLineLength, '\0');
  while (std::fgets(line.data(), static_cast<int>(line.size()), index) != nullptr) {
    // What fgets read ends at its terminating zero, not at the buffer's end.
    std::string_view text(line.data(), std::strlen(line.data()));
    if (!text.starts_with("Inherits")) continue;
    text.remove_prefix(8);
    while (text.starts_with(' ')) text.remove_prefix(1);
    if (!text.starts_with('=')) continue;
    text.remove_prefix(1);
    while (!text.empty()) {
      while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
      size_t length = 0;
      while (length < text.size() && !isSeparator(text[length])) ++length;
      if (length > 0) themes.emplace_back(text.substr(0, length));
      text.remove_prefix(length);
    }
    break;
  }
  return themes;
}

ownedFile scanTheme(std::string_view theme, std::string_view name, const std::vector<std::string>& directories,
                    std::set<std::string>& visited) {
  // A theme name ends at a colon, as libXcursor reads it.
  const std::string themeName(theme.substr(0, theme.find(':')));
  if (themeName.empty() || !visited.insert(themeName).second) return nullptr;
  std::vector<std::string> inherits;
  bool inheritsRead = false;
  for (const std::string& directory : directories) {
    std::string themeDirectory = directory;
    themeDirectory.append("/").append(themeName);
    std::string cursorPath = themeDirectory;
    cursorPath.append("/cursors/").append(name);
    if (ownedFile file = openRegular(cursorPath)) return file;
    if (inheritsRead) continue;
    if (ownedFile index = openRegular(themeDirectory + "/index.theme")) {
      struct stat status{};
      if (::fstat(::fileno(index.get()), &status) == 0 && status.st_size <= indexFileLimit) {
        inherits = inheritedThemes(index.get());
        inheritsRead = !inherits.empty();
      }
    }
  }
  for (const std::string& inherited : inherits) {
    if (ownedFile file = scanTheme(inherited, name, directories, visited)) return file;
  }
  return nullptr;
}

}  // namespace

ownedFile FindThemeFile(std::string_view theme, std::string_view name, std::string_view libraryPath, const char* home) {
  const std::vector<std::string> directories = pathDirectories(libraryPath, home);
  // A theme that inherits itself, directly or not, is searched once.
  std::set<std::string> visited;
  return scanTheme(theme, name, directories, visited);
}

std::optional<cursorImage> LoadThemeCursor(_XDisplay* display, std::span<const std::string_view> names) {
  const char* theme = XcursorGetTheme(display);
  const int size = XcursorGetDefaultSize(display);
  const char* libraryPath = XcursorLibraryPath();
  if (libraryPath == nullptr) return std::nullopt;
  const char* home = std::getenv("HOME");
  for (std::string_view name : names) {
    // As libXcursor: the user's theme and what it inherits, then the "default" theme.
    ownedFile file = theme != nullptr ? FindThemeFile(theme, name, libraryPath, home) : nullptr;
    if (!file) file = FindThemeFile("default", name, libraryPath, home);
    if (!file) continue;
    ownedImage image(XcursorFileLoadImage(file.get(), size));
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

CoreCursorsOnly::CoreCursorsOnly(_XDisplay* display) : display_(display) {
  if (const char* theme = XcursorGetTheme(display)) theme_ = theme;
  // libXcursor's own name for the core cursors: it then opens no file for a core shape.
  XcursorSetTheme(display, "core");
}

CoreCursorsOnly::~CoreCursorsOnly() {
  XcursorSetTheme(display_, theme_ ? theme_->c_str() : nullptr);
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
