// The demo the stand-in plays without a script: frames whose colour follows
// the pointer (red across, green down) and changes with each key press (blue),
// drawn at most 60 times a second and only when something changed, so an
// idle window costs nothing.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "standin/engine.h"

namespace standin {

void Engine::DemoLoop() {
  constexpr auto kFrameInterval = std::chrono::microseconds(16667);
  while (true) {
    script::Frame frame;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || demo_.dirty; });
      if (stopping_) return;
      demo_.dirty = false;
      auto component = [](double position, double extent) {
        return static_cast<uint8_t>(std::clamp(position / extent, 0.0, 1.0) * 255.0);
      };
      frame.r = component(demo_.x, demo_.width);
      frame.g = component(demo_.y, demo_.height);
      frame.b = demo_.blue;
    }
    Post(Runner::kRender, "frame", [this, frame] { DrawFrame(frame); }, trace::NowNanos());
    if (!SleepFor(kFrameInterval)) return;
  }
}

void Engine::DemoKey(std::span<const uint8_t> payload) {
  auto event = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (!event.is_object()) return;
  auto type = event.find("type");
  if (type == event.end() || !type->is_string() || type->get<std::string>() != "keydown") return;
  auto code = event.find("keyCode");
  if (code == event.end() || !code->is_number_integer()) return;
  {
    std::lock_guard lock(mutex_);
    // A different blue for each key, spread over the range so neighbours differ.
    demo_.blue = static_cast<uint8_t>((code->get<int64_t>() * 97 + 40) % 256);
    demo_.dirty = true;
  }
  changed_.notify_all();
}

}  // namespace standin
