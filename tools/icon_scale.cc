// tarnwick_icon_scale IN OUT SIZE: writes the PNG icon IN, scaled down to SIZE x
// SIZE, as the PNG file OUT. Desktop icon themes look an app's icon up by size
// folders, so an installed app's icon is put at one of the theme's sizes.
#include <png.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/icon_file.h"
#include "shell/window_icon.h"

namespace {

int fail(const std::string& text) {
  std::cerr << "tarnwick_icon_scale: " << text << "\n";
  return 1;
}

// Writes 8-bit RGBA pixels; libpng's simplified API frees its state on every path.
bool writePNG(const tarnwick::Image& image, const std::string& path, std::string& failure) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(image.width);
  out.height = static_cast<png_uint_32>(image.height);
  out.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&out, path.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
    failure = out.message;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: tarnwick_icon_scale IN OUT SIZE");
  // The shell reads a relative icon path beside its executable; here it is the caller's.
  const std::string in = std::filesystem::absolute(argv[1]).string();
  const std::string out = argv[2];
  const std::string_view sizeText = argv[3];
  int size = 0;
  auto [end, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
  if (error != std::errc() || end != sizeText.data() + sizeText.size() || size < 1) {
    return fail("not a size: " + std::string(sizeText));
  }

  tarnwick::Expected<std::vector<tarnwick::Image>> images = tarnwick::LoadIconFile(in);
  if (!images) return fail(images.error().Text());
  if (images->empty()) return fail(in + " holds no image");
  const tarnwick::Image& image = images->front();
  if (image.width < size || image.height < size) {
    return fail(in + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) + ", smaller than " +
                std::to_string(size) + " x " + std::to_string(size));
  }

  std::string failure;
  if (!writePNG(tarnwick::scaleDownImage(image, size, size), out, failure)) {
    return fail("cannot write " + out + ": " + failure);
  }
  return 0;
}
