// Fuzzes the arguments of the platform plugin's calls on "flutter/platform": one call
// a run, chosen by the first byte, with the rest as its raw JSON arguments, through the
// real channel against a clipboard that is a string.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "shell/builtin/platform.h"
#include "tests/fuzz/fuzz_messenger.h"

namespace {

using tarnwick::fuzz::RecordingMessenger;

class fakeWindow : public tarnwick::platformWindow {
 public:
  void Hide() override {}
  void Iconify() override {}
  void SetShouldClose() override {}
};

class fakeClipboard : public tarnwick::clipboard::Clipboard {
 public:
  void SetText(std::string text) override { text_ = std::move(text); }
  void ReadText(tarnwick::clipboard::ReadDone done) override { done(text_); }

 private:
  std::string text_ = "held";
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
    static fakeClipboard clipboard;
    static tarnwick::BuiltinContext context;
    context.clipboard = &clipboard;
    context.popBehavior = tarnwick::PopBehaviorClose;
    plugin.useContext(context);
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
