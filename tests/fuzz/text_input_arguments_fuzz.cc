// Fuzzes the arguments of the text input plugin's calls on "flutter/textinput": a
// client is set, then one call chosen by the first byte gets the rest as its raw JSON
// arguments, through the real channel; then text is typed and Enter, Home and End
// pressed, so that a fuzzed editing state (text, selection) is edited as well.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/builtin/key_events.h"
#include "shell/builtin/navigation.h"
#include "shell/builtin/text_input.h"
#include "tests/fuzz/fuzz_messenger.h"

namespace {

using tarnwick::fuzz::RecordingMessenger;

const char* const methods[] = {"TextInput.setClient", "TextInput.setEditingState", "TextInput.clearClient"};

const auto navigation = std::make_shared<tarnwick::navigationPlugin>();
const auto keyEvents = std::make_shared<tarnwick::keyeventPlugin>();
tarnwick::textinputPlugin input(keyEvents, navigation);

RecordingMessenger& messenger() {
  static RecordingMessenger* m = [] {
    auto* made = new RecordingMessenger;
    if (navigation->InitPlugin(*made)) std::abort();
    if (keyEvents->InitPlugin(*made)) std::abort();
    // No GLFW here: key names and scancodes come from these instead.
    keyEvents->keyName = [](int, int) { return std::string(); };
    input.keyScancode = [](int key) { return key; };
    if (input.InitPlugin(*made)) std::abort();
    return made;
  }();
  return *m;
}

void deliver(const std::string& method, const std::string& args) {
  tarnwick::fuzz::deliver(messenger(), "flutter/textinput",
                          tarnwick::fuzz::jsonCall(method, reinterpret_cast<const uint8_t*>(args.data()), args.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  deliver("TextInput.clearClient", "null");
  deliver("TextInput.setClient",
          R"([1,{"inputType":{"name":"TextInputType.multiline"},"inputAction":"TextInputAction.newline"}])");
  deliver("TextInput.setEditingState", R"({"text":"","selectionBase":0,"selectionExtent":0})");
  size_t method = tarnwick::fuzz::chooseMethod(data, size, std::size(methods));
  tarnwick::fuzz::deliver(messenger(), "flutter/textinput", tarnwick::fuzz::jsonCall(methods[method], data, size));

  for (unsigned int codepoint : {U'a', U'é', U'😀'}) input.glfwCharCallback(nullptr, codepoint);
  for (int key : {GLFW_KEY_HOME, GLFW_KEY_ENTER, GLFW_KEY_END}) {
    input.glfwKeyCallback(nullptr, key, 0, GLFW_PRESS, 0);
    input.glfwKeyCallback(nullptr, key, 0, GLFW_RELEASE, 0);
  }
  input.glfwCharCallback(nullptr, U'z');
  return 0;
}
