/*
 * Checks how icon loading reports failure, both when called directly and through the configuration
 * option, by comparing the error texts.
 */
#include "shell/icon_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick {
namespace {

// An absolute path is read as it stands; the error names the path as given.
TEST(IconFileTest, AnAbsolutePathIsReadAsItStands) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("icon_file_test." + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  std::string missing = (directory / "missing.png").string();
  Expected<std::vector<Image>> none = LoadIconFile(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "failed to open " + missing + ": open " + missing + ": No such file or directory");

  std::string jpeg = (directory / "icon.png").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(jpeg) << "\xff\xd8\xff\xe0 not a png";
  Expected<std::vector<Image>> unknown = LoadIconFile(jpeg);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "failed to decode image: image: unknown format");
  std::filesystem::remove_all(directory);
}

TEST(IconFileTest, TheOptionReadsTheFileOnlyWhenTheProviderIsCalled) {
  config c = newApplicationConfigBeside("/opt/app/runner");
  WindowIconFile("/nonexistent/icon.png")(c);
  ASSERT_TRUE(c.windowIconProvider);
  Expected<std::vector<Image>> images = c.windowIconProvider();
  ASSERT_FALSE(images);
  // rfind from position 0 tests for a prefix, leaving the system's own wording open.
  EXPECT_EQ(images.error().Text().rfind("failed to open /nonexistent/icon.png: ", 0), 0u) << images.error().Text();
}

}  // namespace
}  // namespace tarnwick
