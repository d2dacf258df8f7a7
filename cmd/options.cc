#include "cmd/options.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/internal/execpath.h"

namespace tarnwick::launcher {

const std::vector<Option> options = {WindowInitialDimensions(800, 600)};

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// An icon this large is no icon; refusing it keeps a hostile file from asking
// for gigabytes.
constexpr uint64_t maxIconBytes = uint64_t{64} << 20;

Error systemError(const char* operation, const std::string& path, int error) {
  return Error(std::string(operation) + " " + path + ": " + std::strerror(error));
}

// Frees libpng's decoder state on every path; png_image_free is a no-op once
// libpng has freed it itself.
struct pngImage {
  png_image image{};
  pngImage() { image.version = PNG_IMAGE_VERSION; }
  ~pngImage() { png_image_free(&image); }
  pngImage(const pngImage&) = delete;
  pngImage& operator=(const pngImage&) = delete;
};

Expected<Image> decodePNG(std::FILE* file, const std::string& path) {
  pngImage png;
  if (!png_image_begin_read_from_stdio(&png.image, file)) return Fail(std::string("png: ") + png.image.message);
  png.image.format = PNG_FORMAT_RGBA;
  uint64_t size = uint64_t{png.image.width} * png.image.height * 4;
  if (size > maxIconBytes) {
    return Fail("png: " + path + " is too large for an icon (" + std::to_string(png.image.width) + " x " +
                std::to_string(png.image.height) + ")");
  }
  Image decoded;
  decoded.width = static_cast<int>(png.image.width);
  decoded.height = static_cast<int>(png.image.height);
  decoded.pixels.resize(size);
  if (!png_image_finish_read(&png.image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    return Fail(std::string("png: ") + png.image.message);
  }
  return decoded;
}

// The format is told by the file's content, never by its name; PNG is the only one known.
Expected<Image> decodeImage(std::FILE* file, const std::string& path) {
  std::array<png_byte, 8> signature{};
  size_t read = std::fread(signature.data(), 1, signature.size(), file);
  if (read < signature.size() && std::ferror(file)) return Fail(systemError("read", path, errno));
  if (read < signature.size() || png_sig_cmp(signature.data(), 0, signature.size()) != 0) {
    return Fail("image: unknown format");
  }
  std::rewind(file);
  return decodePNG(file, path);
}

}  // namespace

Expected<std::vector<Image>> iconProvider() {
  Expected<std::string> executable = internal::execpath::Executable();
  if (!executable) return Fail(executable.error().Wrap("failed to resolve executable path"));
  Expected<std::string> resolved = internal::execpath::EvalSymlinks(*executable);
  if (!resolved) return Fail(resolved.error().Wrap("failed to eval symlinks for executable path"));

  std::string path = (std::filesystem::path(*resolved).parent_path() / "assets" / "icon.png").string();
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return Fail(systemError("open", path, errno).Wrap("failed to open assets/icon.png"));

  Expected<Image> image = decodeImage(file.get(), path);
  if (!image) return Fail(image.error().Wrap("failed to decode image"));
  return std::vector<Image>{std::move(*image)};
}

}  // namespace tarnwick::launcher
