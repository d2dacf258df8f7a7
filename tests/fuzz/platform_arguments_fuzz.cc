// Fuzzes the arguments of the platform plugin's calls on "flutter/platform": one call
// a run, chosen by the first byte, with the rest as its raw JSON arguments, through the
// real channel against a window whose clipboard is a string.
#include <cstdint>
#include <memory>
#include <string>

#include "shell/builtin/platform.h"
#include "tests/fuzz/fuzz_messenger.h"

namespace {

using tarnwick::fuzz::RecordingMessenger;

class fakeWindow : public tarnwick::platformWindow {
 public:
  void SetClipboardString(const std::string& text) override { clipboard_ = std::string(text.c_str()); }
  std::string GetClipboardString() override { return clipboard_; }
  void Hide() override {}
  void Iconify() override {}
  void SetShouldClose() override {}

 private:
  std::string clipboard_ = "held";
};

const char* const methods[] = {
    "Clipboard.setData",
    "Clipboard.getData",
    "Clipboard.hasStrings",
    "SystemNavigator.pop",
    "SystemChrome.setApplicationSwitcherDescription",
};

RecordingMessenger& messenger() {
  static RecordingMessenger* m = [] {
    auto* made = new RecordingMessenger;
    static tarnwick::platformPlugin plugin;
    if (plugin.InitPlugin(*made)) std::abort();
    plugin.useWindow(std::make_unique<fakeWindow>());
    plugin.setPopBehavior(tarnwick::PopBehaviorClose);
    return made;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t method = tarnwick::fuzz::chooseMethod(data, size, std::size(methods));
  tarnwick::fuzz::deliver(messenger(), "flutter/platform", tarnwick::fuzz::jsonCall(methods[method], data, size));
  return 0;
}
