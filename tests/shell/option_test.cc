/*
 * Checks how options build up a config: each one is a callable that changes a config which starts
 * from defaults, with bundle paths derived from the executable's directory. Most tests go through
 * a helper that applies a list of options to a config for a made-up executable path, so results
 * don't depend on the machine. The others use the real file system to resolve the running program
 * and symbolic links, or a child process, since an invalid window size ends the process while the
 * option is being built, before any config is involved.
 */
#include "shell/option.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/internal/execpath.h"

namespace tarnwick {
namespace {

// Steps run in vector order on a single config, so a later step overwrites what an earlier one set
// in the same field.
config applied(const std::vector<Option>& steps) {
  config c = newApplicationConfigBeside("/opt/app/runner");
  for (const Option& step : steps) step(c);
  return c;
}

// The smallest plugin that can be put in a config. The tests tell instances apart by pointer; the
// name takes no part in the comparison.
struct namedPlugin : Plugin {
  explicit namedPlugin(std::string n) : name(std::move(n)) {}
  Error InitPlugin(plugin::BinaryMessenger&) override { return Error(); }
  std::string name;
};

TEST(ConfigTest, DefaultsAndBundlePathsBesideTheExecutable) {
  config c = newApplicationConfigBeside("/opt/app/runner");
  EXPECT_EQ(c.flutterAssetsPath, "/opt/app/flutter_assets");
  EXPECT_EQ(c.icuDataPath, "/opt/app/icudtl.dat");
  EXPECT_EQ(c.elfSnapshotpath, "/opt/app/libapp.so");
  EXPECT_TRUE(c.vmArguments.empty());
  EXPECT_FALSE(c.windowIconProvider);
  EXPECT_EQ(c.windowInitialDimensions.width, 800);
  EXPECT_EQ(c.windowInitialDimensions.height, 600);
  EXPECT_EQ(c.windowInitialLocation.xpos, 0);
  EXPECT_EQ(c.windowInitialLocation.ypos, 0);
  EXPECT_EQ(c.windowDimensionLimits.minWidth, 0);
  EXPECT_EQ(c.windowDimensionLimits.maxHeight, 0);
  EXPECT_EQ(c.windowMode, WindowModeDefault);
  EXPECT_FALSE(c.windowAlwaysOnTop);
  EXPECT_FALSE(c.windowTransparent);
  EXPECT_TRUE(c.backOnEscape);
  EXPECT_EQ(c.forcePixelRatio, 0.0);
  EXPECT_EQ(c.scrollAmount, 100.0);
  EXPECT_TRUE(c.plugins.empty());
  EXPECT_EQ(c.popBehavior, PopBehaviorNone);
  EXPECT_EQ(c.windowTitle, ProjectName);
  // With no application ID chosen, the ID is derived from the title, which is still the default
  // here.
  EXPECT_EQ(ApplicationIDOf(c), ApplicationIDFromTitle(ProjectName));
}

// The first path reduces step by step: "." and the doubled slash drop out, "bin/.." cancels, and
// /opt/app/runner remains, whose directory is /opt/app. An executable in the root directory must
// give one leading slash, not two.
TEST(ConfigTest, BundlePathsAreJoinedAndCleaned) {
  EXPECT_EQ(newApplicationConfigBeside("/opt/./app//bin/../runner").flutterAssetsPath, "/opt/app/flutter_assets");
  EXPECT_EQ(newApplicationConfigBeside("/runner").icuDataPath, "/icudtl.dat");
}

TEST(ConfigTest, TheRunningExecutableAnchorsTheBundle) {
  Expected<std::string> executable = internal::execpath::ExecPath();
  ASSERT_TRUE(executable) << executable.error().Text();
  // On Linux /proc/self/exe is a link to the running binary, so resolving it gives an expected
  // value that doesn't come from the code under test.
  std::filesystem::path expected = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(*executable, expected.string());
  EXPECT_EQ(newApplicationConfig().flutterAssetsPath, (expected.parent_path() / "flutter_assets").string());
}

TEST(ExecPathTest, SymbolicLinksResolveToTheFinalTarget) {
  // The process ID keeps runs that happen at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("execpath_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "real");
  {
    // An empty file is enough, but it has to exist: canonical() fails on a missing target.
    std::FILE* f = std::fopen((dir / "real" / "runner").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::filesystem::create_symlink(dir / "real" / "runner", dir / "link");
  Expected<std::string> resolved = internal::execpath::EvalSymlinks((dir / "link").string());
  ASSERT_TRUE(resolved) << resolved.error().Text();
  // The expected path is resolved too, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(*resolved, std::filesystem::canonical(dir / "real" / "runner").string());

  Expected<std::string> missing = internal::execpath::EvalSymlinks((dir / "missing").string());
  ASSERT_FALSE(missing);
  // The message carries the path as it was passed in, followed by the system's text for the error.
  EXPECT_EQ(missing.error().Text(), "realpath " + (dir / "missing").string() + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(OptionTest, StepsApplyInOrderAndTheLaterOneWins) {
  config c = applied({WindowInitialDimensions(1024, 768), WindowMode(WindowModeMaximize), WindowInitialDimensions(1, 1),
                      ScrollAmount(40), WindowMode(WindowModeBorderless)});
  EXPECT_EQ(c.windowInitialDimensions.width, 1);
  EXPECT_EQ(c.windowInitialDimensions.height, 1);
  EXPECT_EQ(c.windowMode, WindowModeBorderless);
  EXPECT_EQ(c.scrollAmount, 40);
}

// The values differ from the defaults, so a step that did nothing would be noticed; backOnEscape,
// for one, starts out true. The limit of -1 is stored as given.
TEST(OptionTest, EveryStepSetsItsField) {
  int calls = 0;
  config c = applied({WindowInitialLocation(10, 20), WindowDimensionLimits(100, 200, 800, -1), WindowAlwaysOnTop(true),
                      WindowTransparent(true), BackOnEscape(false), ForcePixelRatio(1.5), PopBehavior(PopBehaviorClose),
                      WindowIcon([&calls]() -> Expected<std::vector<Image>> {
                        ++calls;
                        return std::vector<Image>{};
                      })});
  EXPECT_EQ(c.windowInitialLocation.xpos, 10);
  EXPECT_EQ(c.windowInitialLocation.ypos, 20);
  EXPECT_EQ(c.windowDimensionLimits.minWidth, 100);
  EXPECT_EQ(c.windowDimensionLimits.minHeight, 200);
  EXPECT_EQ(c.windowDimensionLimits.maxWidth, 800);
  EXPECT_EQ(c.windowDimensionLimits.maxHeight, -1);
  EXPECT_TRUE(c.windowAlwaysOnTop);
  EXPECT_TRUE(c.windowTransparent);
  EXPECT_FALSE(c.backOnEscape);
  EXPECT_EQ(c.forcePixelRatio, 1.5);
  EXPECT_EQ(c.popBehavior, PopBehaviorClose);
  ASSERT_TRUE(c.windowIconProvider);
  EXPECT_EQ(calls, 0) << "setting the provider must not call it";
  // An empty icon list still counts as success, since the Expected holds a value.
  ASSERT_TRUE(c.windowIconProvider());
  EXPECT_EQ(calls, 1);
}

TEST(OptionTest, ApplicationIDIsChosenOrDerivedFromTheTitle) {
  // The chosen ID wins even though the title is set after it.
  EXPECT_EQ(ApplicationIDOf(applied({ApplicationID("org.example.Greeter"), WindowTitle("My App")})),
            "org.example.Greeter");
  EXPECT_EQ(ApplicationIDOf(applied({WindowTitle("My App")})), "my-app");
  struct testCase {
    std::string_view title;
    std::string id;
  };
  // ASCII letters are lowered and digits kept, while each run of other bytes becomes one hyphen,
  // with none at the ends. In the fourth title the two bytes of the accented letter and the space
  // after it form a single run, giving "caf-au-lait". When nothing usable is left, the result is
  // "tarnwick".
  for (const testCase& t : std::vector<testCase>{
           {"unknown", "unknown"},
           {"My App 2", "my-app-2"},
           {"  --Hello,  World!--  ", "hello-world"},
           {"Caf\xc3\xa9 au lait", "caf-au-lait"},
           {"\xe6\x97\xa5\xe6\x9c\xac", "tarnwick"},
           {"", "tarnwick"},
       }) {
    EXPECT_EQ(ApplicationIDFromTitle(t.title), t.id) << t.title;
  }
}

// Adding the same plugin twice keeps both entries; nothing is sorted or merged.
TEST(OptionTest, PluginsKeepTheOrderOfTheirSteps) {
  auto first = std::make_shared<namedPlugin>("first");
  auto second = std::make_shared<namedPlugin>("second");
  config c = applied({AddPlugin(second), AddPlugin(first), AddPlugin(second)});
  ASSERT_EQ(c.plugins.size(), 3u);
  EXPECT_EQ(c.plugins[0], second);
  EXPECT_EQ(c.plugins[1], first);
  EXPECT_EQ(c.plugins[2], second);
}

// The first entry is an empty string in the program name's place, present even for an empty list.
// A second step replaces the whole list, so "--a" and "--b" are gone.
TEST(OptionTest, VMArgumentsStartWithTheProgramNameAndTheLastStepWins) {
  EXPECT_EQ(applied({OptionVMArguments({})}).vmArguments, std::vector<std::string>{""});
  EXPECT_EQ(applied({OptionVMArguments({"--a", "--b"}), OptionVMArguments({"--c"})}).vmArguments,
            (std::vector<std::string>{"", "--c"}));
}

TEST(OptionTest, BuiltAppOptionsSetTitleClassVMArgumentsAndIcon) {
  config c = applied(BuiltAppOptions("My App", "my-app", "--a;;--b"));
  EXPECT_EQ(c.windowTitle, "My App");
  EXPECT_EQ(c.applicationID, "my-app");
  // The text splits into "--a", an empty piece and "--b", and the leading program name entry makes
  // four.
  EXPECT_EQ(c.vmArguments, (std::vector<std::string>{"", "--a", "", "--b"}));
  EXPECT_TRUE(c.windowIconProvider);
}

// A text with n semicolons gives n + 1 pieces, so the empty text gives one empty piece and ";"
// gives two. Spaces are kept.
TEST(OptionTest, VMArgumentTextSplitsAtEverySemicolonKeepingEmptyPieces) {
  struct testCase {
    std::string text;
    std::vector<std::string> pieces;
  };
  for (const testCase& t : std::vector<testCase>{
           {"", {""}},
           {"--verbose", {"--verbose"}},
           {"--a;--b", {"--a", "--b"}},
           {"--a;;--b", {"--a", "", "--b"}},
           {"--a;", {"--a", ""}},
           {";", {"", ""}},
           {" --a ; --b", {" --a ", " --b"}},
       }) {
    EXPECT_EQ(SplitVMArguments(t.text), t.pieces) << "text: '" << t.text << "'";
  }
}

// The checks write to standard output; the death tests read standard error, so
// the dying child points one at the other.
void constructDimensions(int64_t width, int64_t height) {
  // Text still buffered for standard output must leave before the switch; otherwise it would land
  // in standard error and break the anchored patterns.
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  // The result is dropped because building the option is what triggers the check.
  std::ignore = WindowInitialDimensions(width, height);
  // Reached only when both values are accepted; status 0 tells this apart from the refusal's
  // status 1.
  std::exit(0);
}

// Width is checked before height, so (-5, 0) reports the width alone, and the anchors in the
// pattern rule out a second message. The last case shows that 1 is accepted for both and prints
// nothing.
TEST(WindowInitialDimensionsDeathTest, ValuesBelowOneEndTheProcessAtConstruction) {
  // In this style the child runs the test binary afresh instead of continuing from a bare fork,
  // which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(constructDimensions(0, 600), testing::ExitedWithCode(1),
              "^tarnwick: invalid initial value for width, must be 1 or greater\\.\n$");
  EXPECT_EXIT(constructDimensions(-5, 0), testing::ExitedWithCode(1),
              "^tarnwick: invalid initial value for width, must be 1 or greater\\.\n$");
  EXPECT_EXIT(constructDimensions(800, 0), testing::ExitedWithCode(1),
              "^tarnwick: invalid initial value for height, must be 1 or greater\\.\n$");
  EXPECT_EXIT(constructDimensions(1, 1), testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tarnwick
