// Key normalisation: one GLFW key callback as the raw key event record the
// framework reads for a Linux keyboard driven by GLFW.
//
// Thread rule: main thread (GLFW's key names are only asked there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/plugin/errors.h"

namespace tarnwick::internal::keyboard {

struct Event {
  std::string Keymap;
  std::string Character;
  int64_t KeyCode = 0;
  int64_t Modifiers = 0;
  std::string Type;
  std::string Toolkit;
  int64_t ScanCode = 0;
  uint32_t UnicodeScalarValues = 0;
  std::string CharactersIgnoringModifiers;
  std::string Characters;

  friend bool operator==(const Event&, const Event&) = default;
};

// The name the window system gives a key; empty when it has none.
using KeyNameFunc = std::function<std::string(int key, int scancode)>;

// GLFW's name of the key; empty for a key GLFW has no code for. Other GLFW errors are thrown.
std::string glfwKeyName(int key, int scancode);

// The event of one key callback. An unknown action is an error; an exception
// while reading the key's name is caught here (a line and a stack trace) and
// gives an empty event with no error.
[[nodiscard]] Expected<Event> Normalize(int key, int scancode, int mods, int action,
                                        const KeyNameFunc& keyName = glfwKeyName);

// Ctrl held: Enter then means "done" whatever the field is.
bool DetectTextInputDoneMod(int mods);

// The first code point of a UTF-8 key name; 0 for an empty or malformed name.
uint32_t codepointFromGLFWKey(const std::string& name);

// The event's ten field values in order, blank-separated, inside braces.
std::string Describe(const Event& event);

}  // namespace tarnwick::internal::keyboard
