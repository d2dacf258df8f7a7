/*
 * Computes mode rates, finds the monitor under a point and turns rates into frame periods.
 */
#include "shell/vsync/refresh_rate.h"

#include <cmath>

namespace tarnwick::vsync {

double RefreshRate(uint32_t dotClock, uint32_t hTotal, uint32_t vTotal, uint32_t modeFlags) {
  if (dotClock == 0 || hTotal == 0 || vTotal == 0) return 0;
  // 148500000 / (2200 x 1125) gives 60; doubles keep the product of the totals from overflowing 32
  // bits.
  double rate = static_cast<double>(dotClock) / (static_cast<double>(hTotal) * static_cast<double>(vTotal));
  if ((modeFlags & ModeFlagInterlace) != 0) rate *= 2;
  if ((modeFlags & ModeFlagDoubleScan) != 0) rate /= 2;
  return rate;
}

const Monitor* MonitorAt(const std::vector<Monitor>& monitors, int x, int y) {
  for (const Monitor& monitor : monitors) {
    // On a shared edge the earlier monitor wins: x 1920 belongs to one spanning 0 to 1920.
    if (monitor.x <= x && x <= monitor.x + monitor.width && monitor.y <= y && y <= monitor.y + monitor.height) {
      return &monitor;
    }
  }
  return nullptr;
}

uint64_t FramePeriodNanos(double refreshRate) {
  constexpr double kFallbackRate = 60.0;
  const double rate = std::isfinite(refreshRate) && refreshRate > 0 ? refreshRate : kFallbackRate;
  // 60 Hz gives 16666667 after rounding.
  return static_cast<uint64_t>(std::llround(1e9 / rate));
}

}  // namespace tarnwick::vsync
