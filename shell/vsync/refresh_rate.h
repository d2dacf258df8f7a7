// The arithmetic of display rates: a video mode's exact refresh rate from its
// timings, the monitor under a point, and the length of one frame.
//
// Plain functions over values read from RandR, so every case can be checked
// without a display. Thread rule: none (pure).
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick::vsync {

// The RandR mode flags that change how many fields a frame has.
inline constexpr uint32_t ModeFlagInterlace = 1u << 4;
inline constexpr uint32_t ModeFlagDoubleScan = 1u << 5;

// Frames per second of a video mode: dot clock / (h total x v total), doubled
// for an interlaced mode and halved for a double-scan one; 0 when the timings
// say nothing (a total of 0).
double RefreshRate(uint32_t dotClock, uint32_t hTotal, uint32_t vTotal, uint32_t modeFlags);

// One monitor (a RandR CRTC that shows a mode).
struct Monitor {
  uint32_t id = 0;  // the CRTC's X id
  int x = 0;        // position and size on the screen, pixels
  int y = 0;
  int width = 0;
  int height = 0;
  double refreshRate = 0;  // 0 when unknown
  uint32_t widthMM = 0;    // physical width of its first output; 0 when unknown

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The first monitor, in the given order, whose area holds the point, both
// edges included (as the window manager picks a monitor for the pixel ratio);
// null when none does.
const Monitor* MonitorAt(const std::vector<Monitor>& monitors, int x, int y);

// The length of one frame at the rate, in nanoseconds; 60 Hz when the rate is
// unknown (0, negative or not a number).
uint64_t FramePeriodNanos(double refreshRate);

}  // namespace tarnwick::vsync
