#include "shell/internal/pixel_ratio.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

MonitorGeometry monitor(int x, int y, int width, int height, int widthMM) {
  return {.x = x, .y = y, .mode = MonitorGeometry::Mode{width, height}, .widthMM = widthMM};
}

MonitorGeometry noMode(int x, int y, int widthMM) {
  return {.x = x, .y = y, .mode = std::nullopt, .widthMM = widthMM};
}

// An 800 x 600 window whose centre is (centerX, centerY).
PixelRatioInputs windowCenteredAt(int centerX, int centerY) {
  PixelRatioInputs in;
  in.framebufferWidth = 800;
  in.framebufferHeight = 600;
  in.windowX = centerX - 400;
  in.windowY = centerY - 300;
  return in;
}

struct Case {
  std::string name;
  PixelRatioInputs inputs;
  double want;
};

class PixelRatioTest : public ::testing::TestWithParam<Case> {};

TEST_P(PixelRatioTest, Computes) {
  EXPECT_NEAR(computePixelRatio(GetParam().inputs), GetParam().want, 0.0005);
}

std::vector<Case> cases() {
  std::vector<Case> all;
  auto add = [&](std::string name, PixelRatioInputs in, double want) {
    all.push_back({std::move(name), std::move(in), want});
  };

  // Low density: 0.578 raised by the content scale, and to the floor of 1.0.
  PixelRatioInputs in = windowCenteredAt(960, 540);
  in.monitors = {monitor(0, 0, 1920, 1080, 527)};
  add("LowDensityFloor", in, 1.0);
  in.contentScale = 2.0;
  add("LowDensityTimesContentScale", in, 1.157);

  in = windowCenteredAt(1920, 1080);
  in.monitors = {monitor(0, 0, 3840, 2160, 344)};
  in.contentScale = 2.0;
  add("HighDensityUnchanged", in, 1.772);

  // A framebuffer twice the window's coordinates doubles the density.
  in = windowCenteredAt(960, 540);
  in.monitors = {monitor(0, 0, 1920, 1080, 344)};
  in.pixelsPerScreenCoordinate = 2.0;
  add("PixelsPerScreenCoordinateScalesDensity", in, 1.772);

  // Two monitors side by side, dense (1.772) and plain (1.016): the centre on
  // the shared edge x = 1920 belongs to the first in GLFW's order, whichever
  // side of the edge that monitor lies on.
  const MonitorGeometry dense = monitor(0, 0, 1920, 1080, 172);
  const MonitorGeometry plain = monitor(1920, 0, 3840, 2160, 600);
  in = windowCenteredAt(1920, 500);
  in.monitors = {dense, plain};
  add("SharedEdgeGoesToFirst", in, 1.772);
  in.monitors = {plain, dense};
  add("SharedEdgeGoesToFirstInOrder", in, 1.016);
  in = windowCenteredAt(1921, 500);
  in.monitors = {dense, plain};
  add("PastTheEdgeGoesToSecond", in, 1.016);

  // The centre is taken in integers: 1520 + 801 / 2 is 1920, on the edge.
  in = windowCenteredAt(0, 500);
  in.windowX = 1520;
  in.framebufferWidth = 801;
  in.monitors = {dense, plain};
  add("CentreTruncated", in, 1.772);

  // A monitor with no mode is skipped in the walk.
  in = windowCenteredAt(500, 500);
  in.monitors = {noMode(0, 0, 172), monitor(0, 0, 3840, 2160, 600)};
  add("MonitorWithoutModeSkipped", in, 1.016);

  // Off every monitor: the primary decides.
  in = windowCenteredAt(5000, 5000);
  in.monitors = {monitor(0, 0, 1920, 1080, 527), monitor(1920, 0, 3840, 2160, 344)};
  in.primary = in.monitors[1];
  add("OffScreenUsesPrimary", in, 1.772);

  // Fall-backs to the content scale, kept even below 1.0.
  in = windowCenteredAt(5000, 5000);
  in.contentScale = 0.75;
  add("NoMonitorAtAll", in, 0.75);
  in.monitors = {monitor(0, 0, 1920, 1080, 527)};
  add("OffScreenWithoutPrimary", in, 0.75);
  in.primary = noMode(0, 0, 344);
  add("PrimaryWithoutMode", in, 0.75);
  in = windowCenteredAt(960, 540);
  in.monitors = {monitor(0, 0, 1920, 1080, 0)};
  in.contentScale = 0.5;
  add("ZeroMillimetres", in, 0.5);
  in.contentScale = 2.0;
  add("ZeroMillimetresHighScale", in, 2.0);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, PixelRatioTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tarnwick
