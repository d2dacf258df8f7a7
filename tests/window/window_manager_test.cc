// The window manager against a real GLFW window on a private Xvfb server: the
// GLFW readings, the engine found through the window's user pointer, and the
// engine's refusals ignored. The state machine and the arithmetic have their
// own plain-data tests.
#include "shell/window/glfw.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/embedder/embedder.h"
#include "tests/support/recording_engine.h"

extern char** environ;

namespace tarnwick {
namespace {

using namespace embedder;

// A private Xvfb with one 1920 x 1080 screen at 96 dpi and Xft.dpi 192, so
// that the content scale is 2.0. Killed by its pid.
class PrivateDisplay {
 public:
  std::string Start() {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close the read end first: it may be descriptor 3 itself.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                          "1920x1080x24", "-nolisten",  "tcp", "-noreset", nullptr};
    int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      pid_ = -1;
      return "Xvfb cannot be started";
    }
    std::string number;
    pollfd readable{.fd = fds[0], .events = POLLIN, .revents = 0};
    char c = 0;
    while (poll(&readable, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return "Xvfb gave no display number";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("EGL_PLATFORM");
    if (std::system("echo 'Xft.dpi: 192' | xrdb -merge") != 0) return "xrdb failed";
    return "";
  }
  ~PrivateDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new PrivateDisplay;
    skipReason_ = display_->Start();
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

  static inline PrivateDisplay* display_ = nullptr;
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
