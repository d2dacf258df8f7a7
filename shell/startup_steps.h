// Start-up as a list of named steps, each with the undo that takes it down again,
// so that what runs at the end reads as the start-up read backwards.
//
// Start runs the steps in order until one fails; Shutdown then undoes, in reverse
// order, every step that started (a step that fails has cleaned up after itself,
// so its own undo does not run). Steps without an undo are only started.
//
// Thread rule: one thread (the application's main thread).
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "shell/plugin/errors.h"

namespace tarnwick {

struct StartupStep {
  std::string_view name;
  std::function<Error()> start;
  // Empty when nothing is to be undone.
  std::function<void()> undo;
};

class StartupSteps {
 public:
  // Told each step's name as it starts, and as it is undone (undoing true).
  using Observer = std::function<void(std::string_view name, bool undoing)>;

  explicit StartupSteps(std::vector<StartupStep> steps, Observer observer = {});
  StartupSteps(const StartupSteps&) = delete;
  StartupSteps& operator=(const StartupSteps&) = delete;

  // Starts the steps not started yet, in order; gives the first failure. A step
  // that throws has failed too: the exception goes on to the caller.
  [[nodiscard]] Error Start();
  // Undoes the started steps, the last started first. Undone steps count as not
  // started, so a second Shutdown does nothing.
  void Shutdown();

 private:
  std::vector<StartupStep> steps_;
  Observer observer_;
  // How many steps, from the first, have started.
  size_t started_ = 0;
};

}  // namespace tarnwick
