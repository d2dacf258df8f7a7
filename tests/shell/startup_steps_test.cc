#include "shell/startup_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// A step that throws (GLFW refusing a value) has not started: Shutdown undoes
// the ones before it, not it, and only once however often it is called.
TEST(StartupStepsTest, AThrowingStepIsNotUndoneAndShutdownUndoesOnce) {
  std::vector<std::string> told;
  std::vector<std::string> undone;
  const auto step = [&](const char* name, bool withUndo) {
    return StartupStep{name, [] { return Error(); },
                       withUndo ? std::function<void()>([&undone, name] { undone.emplace_back(name); }) : nullptr};
  };
  StartupSteps steps(
      {step("a", true), step("b", false), step("c", true),
       StartupStep{"d", []() -> Error { throw std::runtime_error("refused"); }, [&] { undone.emplace_back("d"); }},
       step("e", true)},
      [&](std::string_view name, bool undoing) { told.push_back((undoing ? "undo " : "start ") + std::string(name)); });

  EXPECT_THROW((void)steps.Start(), std::runtime_error);
  steps.Shutdown();
  steps.Shutdown();

  EXPECT_EQ(undone, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(told, (std::vector<std::string>{"start a", "start b", "start c", "start d", "undo c", "undo a"}));
}

}  // namespace
}  // namespace tarnwick
