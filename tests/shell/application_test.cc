/*
 * Checks how NewApplication turns a list of options into an application, and what Run returns when
 * GLFW cannot start. The options act in order on one config, and the built-in plugins are added
 * after the last of them.
 */
#include "shell/application_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/builtin/builtin_plugins.h"

namespace tarnwick {
namespace {

struct silentPlugin : Plugin {
  Error InitPlugin(plugin::BinaryMessenger&) override { return Error(); }
};

TEST(NewApplicationTest, BuiltinPluginsComeAfterTheCallersSteps) {
  auto mine = std::make_shared<silentPlugin>();
  // A step that empties the list runs before the built-in plugins are added, so it cannot remove them.
  Option dropPlugins = [](config& c) { c.plugins.clear(); };
  std::unique_ptr<Application> application = NewApplication(
      {AddPlugin(std::make_shared<silentPlugin>()), dropPlugins, AddPlugin(mine), WindowInitialDimensions(320, 240)});

  std::vector<std::shared_ptr<Plugin>> builtins = BuiltinPlugins();
  ASSERT_EQ(builtins.size(), 11u);
  const std::vector<std::shared_ptr<Plugin>>& plugins = application->config.plugins;
  // Of the caller's two plugins only mine is left, since dropPlugins cleared the one added before
  // it.
  ASSERT_EQ(plugins.size(), 1 + builtins.size());
  EXPECT_EQ(plugins[0], mine);
  // The pointers are compared, so BuiltinPlugins has to give the same instances on each call.
  for (size_t i = 0; i < builtins.size(); ++i) EXPECT_EQ(plugins[i + 1], builtins[i]) << "built-in plugin " << i;
  EXPECT_EQ(application->config.windowInitialDimensions.width, 320);
  EXPECT_EQ(application->config.windowInitialDimensions.height, 240);
  EXPECT_EQ(application->engine, nullptr);
  EXPECT_EQ(application->window, nullptr);
  EXPECT_EQ(application->resourceContext, nullptr);
}

TEST(ApplicationTest, WithoutADisplayStartUpFailsWithGLFWsReason) {
  const char* display = std::getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  Error error = NewApplication({})->Run();
  // Put back before the assertions, so that a failing one cannot leave later tests without a
  // display.
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);

  ASSERT_TRUE(error);
  EXPECT_EQ(error.Text().rfind("glfw init: PlatformError: ", 0), 0u) << error.Text();
}

}  // namespace
}  // namespace tarnwick
