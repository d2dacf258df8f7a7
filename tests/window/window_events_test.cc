/*
 * Checks that WindowEventListeners passes window events to its plugins in the order they were
 * added, and that a plugin that throws does not keep the event from the next one. Two recording
 * plugins write into one shared list with a throwing plugin and a null entry between them, so the
 * list shows both what arrived and in which order. The log output is captured around the key
 * event, the one that throws.
 */
#include "shell/window/window_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/internal/log.h"

namespace tarnwick {
namespace {

using ::testing::HasSubstr;

// Writes each event it gets into the shared record, under its name.
class recordingPlugin : public PluginWindowEvents {
 public:
  // Keeps a reference to the caller's vector, which must outlive the plugin. Sharing one vector is
  // what makes the order between plugins visible.
  recordingPlugin(std::string name, std::vector<std::string>& record) : name_(std::move(name)), record_(record) {}
  Error InitPlugin(plugin::BinaryMessenger&) override { return {}; }

  void OnKey(int key, int scancode, int action, int mods) override {
    note("key " + std::to_string(key) + " " + std::to_string(scancode) + " " + std::to_string(action) + " " +
         std::to_string(mods));
  }
  void OnChar(unsigned int codepoint) override { note("char " + std::to_string(codepoint)); }
  void OnCursorEnter(bool entered) override { note(entered ? "enter" : "leave"); }
  // Cut to whole numbers, since to_string on a double would write 10.000000.
  void OnCursorPos(double x, double y) override {
    note("pos " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  void OnMouseButton(int button, int action, int mods) override {
    note("button " + std::to_string(button) + " " + std::to_string(action) + " " + std::to_string(mods));
  }
  // The horizontal offset is not recorded, so the test says nothing about it.
  void OnScroll(double, double yoffset) override { note("scroll " + std::to_string(int(yoffset))); }
  void OnFocus(bool focused) override { note(focused ? "focus" : "blur"); }
  void OnSize(int width, int height) override { note("size " + std::to_string(width) + "x" + std::to_string(height)); }

 private:
  void note(const std::string& event) { record_.push_back(name_ + ": " + event); }

  std::string name_;
  std::vector<std::string>& record_;
};

// Asks only for keys, and fails on every one of them.
class throwingPlugin : public PluginWindowEvents {
 public:
  Error InitPlugin(plugin::BinaryMessenger&) override { return {}; }
  void OnKey(int, int, int, int) override { throw std::runtime_error("key handler broke"); }
};

TEST(WindowEventListenersTest, EveryEventReachesEachListenerInOrderPastOneThatThrows) {
  // Declared before the listeners so that it is destroyed after them; the plugins hold references
  // to it.
  std::vector<std::string> record;
  WindowEventListeners listeners;
  listeners.Add(std::make_shared<recordingPlugin>("first", record));
  listeners.Add(std::make_shared<throwingPlugin>());
  listeners.Add(nullptr);  // a plugin that does not offer the interface
  listeners.Add(std::make_shared<recordingPlugin>("second", record));

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  listeners.Key(65, 38, 1, 2);
  // The trace is written by the log's own thread; Flush waits for it.
  internal::log::Flush();
  // Fetching the captured text also ends the capture, so it is kept in a string for the two checks
  // below.
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("0# "));
  EXPECT_THAT(out, HasSubstr("recovered from panic in the key event of plugin "));
  EXPECT_THAT(out, HasSubstr("throwingPlugin: key handler broke"));

  // 0xe9 is recorded in decimal, as 233.
  listeners.Char(0xe9);
  listeners.CursorEnter(true);
  listeners.CursorPos(10, 20);
  listeners.MouseButton(0, 1, 0);
  listeners.Scroll(0, -2);
  listeners.Focus(false);
  listeners.Size(640, 480);
  // Both plugins see one event before either sees the next, and the key event appears for second
  // even though the plugin before it threw.
  EXPECT_EQ(record, (std::vector<std::string>{"first: key 65 38 1 2", "second: key 65 38 1 2", "first: char 233",
                                              "second: char 233", "first: enter", "second: enter", "first: pos 10,20",
                                              "second: pos 10,20", "first: button 0 1 0", "second: button 0 1 0",
                                              "first: scroll -2", "second: scroll -2", "first: blur", "second: blur",
                                              "first: size 640x480", "second: size 640x480"}));
}

}  // namespace
}  // namespace tarnwick
