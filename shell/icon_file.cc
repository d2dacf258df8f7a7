#include "shell/icon_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/internal/execpath.h"
#include "shell/internal/log.h"

namespace tarnwick {

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// An icon this large is no icon; refusing it keeps a hostile file from asking
// for gigabytes, before and after decoding.
constexpr uint64_t maxIconBytes = uint64_t{64} << 20;

Error systemError(const char* operation, const std::string& path, int error) {
  return Error(std::string(operation) + " " + path + ": " + std::strerror(error));
}

const char* kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// libpng's state, freed on every path.
struct pngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string failure;  // libpng's message when it gives up
  ~pngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// libpng's failure path: keep its message and go back to the setjmp of the
// read in progress (it must not return).
[[noreturn]] void onPNGError(png_structp png, png_const_charp message) {
  static_cast<pngReader*>(png_get_error_ptr(png))->failure = message;
  png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) do not stop an icon.
void onPNGWarning(png_structp, png_const_charp) {}

// The two steps below may be left by libpng's longjmp: every object they use
// belongs to their caller, so the jump skips no destructor.

// Reads the header and asks for 8-bit RGBA whatever the file holds: palettes,
// grey and low bit depths expanded, transparency as alpha, 16 bits scaled to 8.
// No gamma conversion: the file's values reach the window as they stand.
bool readPNGHeader(pngReader& reader, std::FILE* file) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_init_io(reader.png, file);
  png_read_info(reader.png, reader.info);
  png_set_expand(reader.png);
  png_set_scale_16(reader.png);
  png_set_gray_to_rgb(reader.png);
  png_set_add_alpha(reader.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info);
  return true;
}

bool readPNGRows(pngReader& reader, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(reader.png))) return false;
  png_read_image(reader.png, rows.data());
  return true;
}

Expected<Image> decodePNG(std::FILE* file, const std::string& path) {
  pngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onPNGError, onPNGWarning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr) return Fail("png: out of memory");
  if (!readPNGHeader(reader, file)) return Fail("png: " + reader.failure);

  png_uint_32 width = png_get_image_width(reader.png, reader.info);
  png_uint_32 height = png_get_image_height(reader.png, reader.info);
  uint64_t size = uint64_t{width} * height * 4;
  if (size > maxIconBytes) {
    return Fail("png: " + path + " is too large for an icon (" + std::to_string(width) + " x " +
                std::to_string(height) + ")");
  }
  Image decoded;
  decoded.width = static_cast<int>(width);
  decoded.height = static_cast<int>(height);
  decoded.pixels.resize(size);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = decoded.pixels.data() + uint64_t{y} * width * 4;
  if (!readPNGRows(reader, rows)) return Fail("png: " + reader.failure);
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
  if (std::fseek(file, 0, SEEK_SET) != 0) return Fail(systemError("seek", path, errno));
  return decodePNG(file, path);
}

// The icon file opened for reading, or why it is not read (with no file).
struct iconFile {
  File file{nullptr, &std::fclose};
  std::string notRead;
};

// Opens the icon without blocking: only a regular file of a sane size is read. A
// FIFO would block start-up until someone wrote to it; a device or a file larger
// than any icon could keep the read going for ever.
Expected<iconFile> openIcon(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(systemError("open", path, errno));
  iconFile icon;
  struct stat status{};
  if (fstat(fd, &status) != 0) {
    icon.notRead = std::string("cannot be examined: ") + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    icon.notRead = std::string("is ") + kindOfFile(status.st_mode);
  } else if (static_cast<uint64_t>(status.st_size) > maxIconBytes) {
    icon.notRead =
        "is too large (" + std::to_string(status.st_size) + " bytes, at most " + std::to_string(maxIconBytes) + ")";
  } else {
    icon.file.reset(fdopen(fd, "rb"));
    if (icon.file) return icon;
    Error error = systemError("open", path, errno);
    close(fd);
    return Fail(error);
  }
  close(fd);
  return icon;
}

}  // namespace

Expected<std::vector<Image>> LoadIconFile(const std::string& path) {
  std::filesystem::path file(path);
  if (file.is_relative()) {
    Expected<std::string> executable = internal::execpath::Executable();
    if (!executable) return Fail(executable.error().Wrap("failed to resolve executable path"));
    Expected<std::string> resolved = internal::execpath::EvalSymlinks(*executable);
    if (!resolved) return Fail(resolved.error().Wrap("failed to eval symlinks for executable path"));
    file = std::filesystem::path(*resolved).parent_path() / file;
  }

  std::string opened = file.string();
  Expected<iconFile> icon = openIcon(opened);
  if (!icon) return Fail(icon.error().Wrap("failed to open " + path));
  if (!icon->file) {
    internal::log::Line("WARNING window icon " + opened + " " + icon->notRead + "; starting without an icon");
    return std::vector<Image>{};
  }

  Expected<Image> image = decodeImage(icon->file.get(), opened);
  if (!image) return Fail(image.error().Wrap("failed to decode image"));
  return std::vector<Image>{std::move(*image)};
}

Option WindowIconFile(std::string path) {
  return WindowIcon([path = std::move(path)] { return LoadIconFile(path); });
}

}  // namespace tarnwick
