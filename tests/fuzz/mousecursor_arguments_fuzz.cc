// Fuzzes the arguments of "activateSystemCursor" on "flutter/mousecursor": the fuzz
// input is the standard-codec encoding of the arguments, after the method name, sent
// through the real channel against cursor calls that check the plugin's use of its
// cursors (no cursor set after it was destroyed, none destroyed twice).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string_view>

#include "shell/builtin/mousecursor.h"
#include "shell/plugin/standard_method_codec.h"
#include "tests/fuzz/fuzz_messenger.h"

namespace {

using tarnwick::fuzz::RecordingMessenger;

class checkingCursorWindow : public tarnwick::cursorWindow {
 public:
  void SetInputMode(int) override {}
  GLFWcursor* CreateStandardCursor(int) override {
    // A handle that is never dereferenced, unique for the run.
    auto* cursor = reinterpret_cast<GLFWcursor*>(++made_);
    live_.insert(cursor);
    return cursor;
  }
  // A theme that has every other name, so both the theme and the fallback shapes are used.
  GLFWcursor* CreateThemeCursor(std::span<const std::string_view> names) override {
    if (names.front().size() % 2 == 0) return nullptr;
    return CreateStandardCursor(0);
  }
  void SetCursor(GLFWcursor* cursor) override {
    if (cursor != nullptr && !live_.contains(cursor)) std::abort();
  }
  void DestroyCursor(GLFWcursor* cursor) override {
    if (live_.erase(cursor) != 1) std::abort();
  }

 private:
  uintptr_t made_ = 0;
  std::set<GLFWcursor*> live_;
};

RecordingMessenger& messenger() {
  static RecordingMessenger* m = [] {
    auto* made = new RecordingMessenger;
    static tarnwick::mousecursorPlugin plugin;
    if (plugin.InitPlugin(*made)) std::abort();
    plugin.useWindow(std::make_unique<checkingCursorWindow>());
    return made;
  }();
  return *m;
}

// The encoded method name: a call with null arguments without its last byte, the null.
const tarnwick::plugin::Bytes& methodPrefix() {
  static const tarnwick::plugin::Bytes prefix = [] {
    auto call = tarnwick::plugin::StandardMethodCodec::Shared()->EncodeMethodCall({"activateSystemCursor", {}});
    if (!call || call->empty()) std::abort();
    call->pop_back();
    return *call;
  }();
  return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::plugin::Bytes message = methodPrefix();
  message.insert(message.end(), data, data + size);
  tarnwick::fuzz::deliver(messenger(), "flutter/mousecursor", std::move(message));
  return 0;
}
