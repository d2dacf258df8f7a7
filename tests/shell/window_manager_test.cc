// The window manager against a real GLFW window on a private Xvfb server: the
// GLFW readings, the engine found through the window's user pointer, and the
// engine's refusals ignored. The state machine and the arithmetic have their
// own plain-data tests.
#include "shell/glfw.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/embedder/embedder.h"
#include "tests/support/private_display.h"
#include "tests/support/recording_engine.h"

namespace tarnwick {
namespace {

using namespace embedder;

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new support::PrivateDisplay;
    skipReason_ = display_->Start();
    // Xft.dpi 192 on the 96 dpi screen: a content scale of 2.0.
    if (skipReason_.empty() && std::system("echo 'Xft.dpi: 192' | xrdb -merge") != 0) skipReason_ = "xrdb failed";
    if (skipReason_.empty() && glfwInit() != GLFW_TRUE) skipReason_ = "glfwInit failed";
  }
  static void TearDownTestSuite() {
    glfwTerminate();
    delete display_;
  }

  void SetUp() override {
    if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window_ = glfwCreateWindow(800, 600, "window manager test", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwSetWindowPos(window_, 100, 100);
    // Refused, as by an engine that is not ready: the window manager must go on.
    engine_.Refuse(support::RecordingEngine::Call::PointerEvent, Error("refused"));
    engine_.Refuse(support::RecordingEngine::Call::WindowMetrics, Error("refused"));
    cell_ = &engine_;
    glfwSetWindowUserPointer(window_, &cell_);
  }
  void TearDown() override {
    if (window_ != nullptr) glfwDestroyWindow(window_);
  }

  // Puts the cursor at (x, y) of the window and waits until the server has it there.
  void PlaceCursor(double x, double y) {
    glfwSetCursorPos(window_, x, y);
    for (int i = 0; i < 100; ++i) {
      double cx = -1, cy = -1;
      glfwGetCursorPos(window_, &cx, &cy);
      if (cx == x && cy == y) return;
      glfwPollEvents();
      usleep(10000);
    }
    FAIL() << "the cursor did not move";
  }

  static inline support::PrivateDisplay* display_ = nullptr;
  static inline std::string skipReason_;
  GLFWwindow* window_ = nullptr;
  support::RecordingEngine engine_;
  FlutterEngine* cell_ = nullptr;
};

TEST_F(WindowManagerTest, RefreshSendsFramebufferSizeAndPixelRatio) {
  // 96 dpi is a ratio of 0.6, raised by the content scale of 2.0 the window manager is given.
  WindowManager computed(0.0, 2.0);
  computed.glfwRefreshCallback(window_);
  WindowManager forced(1.5, 2.0);
  forced.glfwRefreshCallback(window_);
  std::vector<WindowMetricsEvent> metrics = engine_.WindowMetrics();
  ASSERT_EQ(metrics.size(), 2u);
  EXPECT_EQ(metrics[0].Width, 800);
  EXPECT_EQ(metrics[0].Height, 600);
  EXPECT_NEAR(metrics[0].PixelRatio, 1.2, 0.01);
  EXPECT_EQ(metrics[1], (WindowMetricsEvent{800, 600, 1.5}));
  EXPECT_DOUBLE_EQ(computed.getPixelRatioOther(window_), 2.0);
}

TEST_F(WindowManagerTest, PointerCallbacksReadTheCursorAndIgnoreRefusals) {
  WindowManager manager(0.0, 2.0);
  manager.glfwRefreshCallback(window_);
  PlaceCursor(10, 20);
  manager.glfwCursorEnterCallback(window_, true);
  manager.glfwMouseButtonCallback(window_, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_SHIFT);
  manager.glfwScrollCallback(window_, 0, 1, 50.0);
  manager.glfwMouseButtonCallback(window_, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  manager.glfwCursorPosCallback(window_, 30, 40);
  std::vector<PointerEvent> want = {
      {.Phase = PointerPhaseAdd, .X = 10, .Y = 20},
      {.Phase = PointerPhaseDown, .X = 10, .Y = 20, .Buttons = 1},
      {.Phase = PointerPhaseMove,
       .X = 10,
       .Y = 20,
       .SignalKind = PointerSignalKindScroll,
       .ScrollDeltaY = -50,
       .Buttons = 1},
      {.Phase = PointerPhaseMove, .X = 10, .Y = 20, .Buttons = 1},
      {.Phase = PointerPhaseUp, .X = 10, .Y = 20},
      {.Phase = PointerPhaseHover, .X = 30, .Y = 40},
  };
  EXPECT_EQ(engine_.PointerEvents(), want);
}

TEST_F(WindowManagerTest, EmptyEngineCellDropsEventsButKeepsState) {
  cell_ = nullptr;
  WindowManager manager(0.0, 2.0);
  manager.glfwRefreshCallback(window_);
  manager.glfwCursorPosCallback(window_, 5, 5);
  EXPECT_TRUE(manager.pointer().pointerCurrentlyAdded);
  EXPECT_DOUBLE_EQ(manager.pointer().pixelsPerScreenCoordinate, 1.0);
  glfwSetWindowUserPointer(window_, nullptr);
  manager.glfwCursorEnterCallback(window_, false);
  EXPECT_FALSE(manager.pointer().pointerCurrentlyAdded);
  EXPECT_TRUE(engine_.WindowMetrics().empty());
  EXPECT_TRUE(engine_.PointerEvents().empty());
}

}  // namespace
}  // namespace tarnwick
