#include "shell/internal/xcursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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

// A tree of themes under a directory of its own, removed at the end.
class ThemeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnwick-xcursor-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(Path(relative)) << text;
  }
  void Fifo(const std::string& relative) const {
    std::filesystem::create_directories((root_ / relative).parent_path());
    ASSERT_EQ(mkfifo(Path(relative).c_str(), 0600), 0);
  }
  // The first line of the file found, or "none".
  std::string Found(std::string_view theme, std::string_view name, const std::string& path,
                    const char* home = nullptr) const {
    ownedFile file = FindThemeFile(theme, name, path, home);
    if (!file) return "none";
    char line[256] = {};
    return std::fgets(line, sizeof line, file.get()) != nullptr ? std::string(line) : std::string();
  }

  std::filesystem::path root_;
};

TEST_F(ThemeFiles, SearchesThePathThenTheInheritedThemesAndPassesOverAnythingButRegularFiles) {
  Fifo("a/Mine/cursors/wait");
  Fifo("a/Mine/index.theme");
  Write("b/Mine/index.theme", "[Icon Theme]\nInherits = Other;Mine, Base\nInherits=Ignored\n");
  std::filesystem::create_directories(root_ / "b/Mine/cursors");
  std::filesystem::create_symlink("/dev/null", root_ / "b/Mine/cursors/wait");
  Write("b/Base/cursors/wait", "base wait\n");
  Write("home/.icons/Other/cursors/wait", "other wait\n");
  Write("a/Mine/cursors/help", "mine help\n");
  Write("b/Ignored/cursors/text", "ignored text\n");
  const std::string path = Path("a") + ":" + Path("b") + ":~/.icons";
  const std::string home = Path("home");

  EXPECT_EQ(Found("Mine", "help", path, home.c_str()), "mine help\n");
  // Only the first Inherits line counts; "~" is home, and a path element with it is
  // skipped without one.
  EXPECT_EQ(Found("Mine", "wait", path, home.c_str()), "other wait\n");
  EXPECT_EQ(Found("Mine", "wait", path, nullptr), "base wait\n");
  EXPECT_EQ(Found("Mine", "text", path, home.c_str()), "none");
  // A theme name ends at a colon, as libXcursor reads it.
  EXPECT_EQ(Found("Base:extra", "wait", path), "base wait\n");
  EXPECT_EQ(Found("Missing", "wait", path), "none");
}

TEST_F(ThemeFiles, ThemesThatInheritEachOtherAreSearchedOnce) {
  Write("t/A/index.theme", "Inherits=B\n");
  Write("t/B/index.theme", "Inherits=A,B\n");
  EXPECT_EQ(Found("A", "wait", Path("t")), "none");
  Write("t/B/cursors/wait", "b wait\n");
  EXPECT_EQ(Found("A", "wait", Path("t")), "b wait\n");
}

}  // namespace
}  // namespace tarnwick::internal::xcursor
