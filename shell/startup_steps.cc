/*
 * Walks the step list forwards and back over one shared counter, so Shutdown undoes just what
 * Start got through.
 */
#include "shell/startup_steps.h"

#include <utility>

namespace tarnwick {

StartupSteps::StartupSteps(std::vector<StartupStep> steps, Observer observer)
    : steps_(std::move(steps)), observer_(std::move(observer)) {}

Error StartupSteps::Start() {
  while (started_ < steps_.size()) {
    const StartupStep& step = steps_[started_];
    if (observer_) observer_(step.name, false);
    if (Error error = step.start()) return error;
    // Counted only after success: if the second of three steps fails, started_ stays 1 and
    // Shutdown undoes the first alone.
    ++started_;
  }
  return {};
}

void StartupSteps::Shutdown() {
  while (started_ > 0) {
    --started_;
    const StartupStep& step = steps_[started_];
    if (!step.undo) continue;
    if (observer_) observer_(step.name, true);
    step.undo();
  }
}

}  // namespace tarnwick
