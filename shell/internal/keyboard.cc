#include "shell/internal/keyboard.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <unicode/utf8.h>

#include <exception>

#include "shell/internal/glfw_binding.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::internal::keyboard {
namespace {

// The fields every platform shares, from the callback's own values.
void platfromNormalize(Event& event, int key, int scancode, int mods) {
  event.Keymap = "linux";
  event.Toolkit = "glfw";
  event.Modifiers = mods;
  event.KeyCode = key;
  event.ScanCode = scancode;
}

Event recovered(const std::string& type, const char* what) {
  log::Printf("recovered from panic while handling {} event: {}\n", type, what);
  log::StackTrace();
  return Event();
}

}  // namespace

std::string glfwKeyName(int key, int scancode) {
  assertMainThread();
  const char* name = glfwGetKeyName(key, scancode);
  // A key GLFW has no code for (key -1: media keys, the keys xdotool maps for a
  // moment) is looked up by its scancode, which GLFW then refuses as "Invalid
  // scancode". Such a key simply has no name; it must still reach the framework.
  glfw::Check({GLFW_INVALID_VALUE});
  return name != nullptr ? std::string(name) : std::string();
}

Expected<Event> Normalize(int key, int scancode, int mods, int action, const KeyNameFunc& keyName) {
  std::string type;
  switch (action) {
    case GLFW_RELEASE:
      type = "keyup";
      break;
    case GLFW_PRESS:
    case GLFW_REPEAT:
      type = "keydown";
      break;
    default:
      return Fail(fmt::format("unknown key event type: {}\n", action));
  }
  try {
    Event event;
    event.Type = type;
    event.Character = keyName(key, scancode);
    event.UnicodeScalarValues = codepointFromGLFWKey(event.Character);
    platfromNormalize(event, key, scancode, mods);
    return event;
  } catch (const std::exception& e) {
    return recovered(type, e.what());
  } catch (...) {
    // Whatever it was, it must not unwind into GLFW's C frames that called the key callback.
    return recovered(type, "unknown exception");
  }
}

bool DetectTextInputDoneMod(int mods) {
  return (mods & GLFW_MOD_CONTROL) != 0;
}

uint32_t codepointFromGLFWKey(const std::string& name) {
  if (name.empty()) return 0;
  int32_t offset = 0;
  UChar32 codepoint = 0;
  // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): ICU's decoding macro advances the offset it reads by.
  U8_NEXT(name.data(), offset, static_cast<int32_t>(name.size()), codepoint);
  return codepoint < 0 ? 0 : static_cast<uint32_t>(codepoint);
}

std::string Describe(const Event& e) {
  return fmt::format("{{{} {} {} {} {} {} {} {} {} {}}}", e.Keymap, e.Character, e.KeyCode, e.Modifiers, e.Type,
                     e.Toolkit, e.ScanCode, e.UnicodeScalarValues, e.CharactersIgnoringModifiers, e.Characters);
}

}  // namespace tarnwick::internal::keyboard
