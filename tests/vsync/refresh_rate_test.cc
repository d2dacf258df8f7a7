// The display arithmetic: refresh rates from mode timings, the monitor under
// a point, the frame period, and the displays the engine is told of.
#include "shell/vsync/refresh_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/vsync/displays.h"

namespace tarnwick::vsync {
namespace {

// The rate is dotClock / (hTotal * vTotal): 356,400,000 / (2200 * 1125) is 144. Interlace doubles
// it, so 30 becomes 60; double scan halves it, so 119.88 becomes 59.94. A zero clock or total must
// give 0.
TEST(RefreshRateTest, IsTheDotClockOverTheTotals) {
  struct Case {
    uint32_t dotClock, hTotal, vTotal, flags;
    double rate;
  };
  const Case cases[] = {
      {356'400'000, 2200, 1125, 0, 144.0},
      {148'500'000, 2200, 1125, 0, 60.0},
      {148'351'648, 2200, 1125, 0, 59.94006},                // the NTSC-style 1080p59.94
      {74'250'000, 2200, 1125, ModeFlagInterlace, 60.0},     // 1080i: two fields a frame
      {50'350'000, 800, 525, ModeFlagDoubleScan, 59.94048},  // each line drawn twice
      {148'500'000, 0, 1125, 0, 0.0},
      {148'500'000, 2200, 0, 0, 0.0},
      {0, 2200, 1125, 0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(RefreshRate(c.dotClock, c.hTotal, c.vTotal, c.flags), c.rate, 1e-4) << c.dotClock;
  }
}

TEST(RefreshRateTest, FramePeriodFallsBackTo60Hz) {
  // Rounded to the nearest nanosecond: 10^9 / 144 is 6,944,444.4 and goes down, 10^9 / 60 is
  // 16,666,666.7 and goes up.
  EXPECT_EQ(FramePeriodNanos(144.0), 6'944'444U);
  EXPECT_EQ(FramePeriodNanos(60.0), 16'666'667U);
  // NaN compares false with everything, so a check for rate <= 0 alone would let it through.
  for (double unknown : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(FramePeriodNanos(unknown), 16'666'667U) << unknown;
  }
}

TEST(RefreshRateTest, TheMonitorUnderAPointIsTheFirstWhoseAreaHoldsIt) {
  const std::vector<Monitor> monitors = {{1, 0, 0, 1920, 1080, 60, 0}, {2, 1920, 0, 1280, 1024, 144, 0}};
  EXPECT_EQ(MonitorAt(monitors, 100, 100)->id, 1U);
  EXPECT_EQ(MonitorAt(monitors, 1920, 500)->id, 1U) << "a shared edge belongs to the first";
  EXPECT_EQ(MonitorAt(monitors, 1921, 500)->id, 2U);
  // Within the second monitor's columns, 1920 to 3200, but below its 1024 rows.
  EXPECT_EQ(MonitorAt(monitors, 2000, 1050), nullptr);
  EXPECT_EQ(MonitorAt({}, 0, 0), nullptr);
}

TEST(EngineDisplaysTest, OneDisplayPerMonitorWithItsRateSizeAndPixelRatio) {
  // The last field is the physical width in millimetres, 0 when unknown: 3840 * 25.4 / 344 gives
  // 283.5 dpi.
  const std::vector<Monitor> monitors = {{60, 0, 0, 3840, 2160, 144.0, 344}, {61, 3840, 0, 1920, 1080, 59.94, 0}};
  std::vector<embedder::Display> displays = EngineDisplays(monitors, 1.25, 0.0);
  ASSERT_EQ(displays.size(), 2U);
  EXPECT_EQ(displays[0].ID, 60U);
  EXPECT_FALSE(displays[0].Single);
  EXPECT_EQ(displays[0].RefreshRate, 144.0);
  EXPECT_EQ(displays[0].Width, 3840);
  EXPECT_EQ(displays[0].Height, 2160);
  EXPECT_NEAR(displays[0].PixelRatio, 1.772, 1e-3) << "283.5 dpi over 160";
  EXPECT_EQ(displays[1].PixelRatio, 1.25) << "no physical size: the content scale";

  // The last argument is the forced ratio: 0.0 above left each display its own, while 1.5 here
  // wins over the content scale of 1.0.
  displays = EngineDisplays({monitors[1]}, 1.0, 1.5);
  ASSERT_EQ(displays.size(), 1U);
  EXPECT_TRUE(displays[0].Single);
  EXPECT_EQ(displays[0].PixelRatio, 1.5) << "a forced ratio stands";
}

}  // namespace
}  // namespace tarnwick::vsync
