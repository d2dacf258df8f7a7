#include "shell/internal/main_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/builtin/key_events.h"
#include "shell/builtin/lifecycle.h"
#include "shell/builtin/mousecursor.h"
#include "shell/builtin/platform.h"
#include "shell/builtin/settings.h"
#include "shell/builtin/text_input.h"
#include "shell/internal/tasker.h"
#include "shell/window/glfw.h"

namespace tarnwick::internal {
namespace {

// What onMainThread says on a thread of its own.
bool onMainThreadOnAnotherThread() {
  bool result = true;
  std::thread([&] { result = onMainThread(); }).join();
  return result;
}

TEST(MainThreadTest, TheRecordedThreadIsTheMainThreadAndNoOtherIs) {
  recordMainThread();
  EXPECT_TRUE(onMainThread());
  EXPECT_FALSE(onMainThreadOnAnotherThread());

  // Recording again moves the main thread: the old one is an ordinary thread then.
  std::thread([] { recordMainThread(); }).join();
  EXPECT_FALSE(onMainThread());
  recordMainThread();
  EXPECT_TRUE(onMainThread());
}

// What a unit test that never starts the application relies on: its own thread,
// asking first, becomes the main thread. Run in a child process, where nothing
// has been recorded yet.
TEST(MainThreadTest, WithNothingRecordedTheFirstThreadToAskBecomesIt) {
  EXPECT_EXIT(
      {
        const bool first = onMainThread();
        std::_Exit(first && onMainThread() && !onMainThreadOnAnotherThread() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The checks are on in builds without NDEBUG, which the sanitizer builds must be:
// a main-thread entry point of each layer, called from another thread, stops the program.
TEST(MainThreadTest, MainThreadEntryPointsStopTheProgramWhenCalledFromAnotherThread) {
#if defined(NDEBUG) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
  FAIL() << "a sanitizer build with NDEBUG runs without the main-thread checks";
#elif defined(NDEBUG)
  GTEST_SKIP() << "the main-thread checks are compiled out of NDEBUG builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct entryPoint {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<entryPoint> entryPoints = {
      {"clipboard handler", [] { platformPlugin().handleClipboardHasString(plugin::Value(), [](auto) {}); }},
      {"keyboard state handler",
       [] { DropError(keyeventPlugin().handleGetKeyboardState(plugin::Value()), "dies first"); }},
      {"text input handler",
       [] { DropError(textinputPlugin(nullptr, nullptr).handleClearClient(plugin::Value()), "dies first"); }},
      {"mouse cursor handler",
       [] { DropError(mousecursorPlugin().handleActivateSystemCursor(plugin::Value()), "dies first"); }},
      {"iconify callback", [] { lifecyclePlugin().glfwIconifyCallback(nullptr, 1); }},
      {"settings stop", [] { settingsPlugin().Stop(); }},
      {"tasker drain", [] { tasker::Tasker().ExecuteTasks(); }},
      {"window manager callback", [] { WindowManager(0, 1).glfwCursorEnterCallback(nullptr, true); }},
  };
  for (const entryPoint& entry : entryPoints) {
    SCOPED_TRACE(entry.name);
    EXPECT_DEATH(
        {
          recordMainThread();
          std::thread(entry.call).join();
        },
        "this runs on the main thread only");
  }
#endif
}

}  // namespace
}  // namespace tarnwick::internal
