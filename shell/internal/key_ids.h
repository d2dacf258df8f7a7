// The framework's key ids for what GLFW reports of a key: the physical id
// (USB HID usage) of its X11 key code and the logical id of what it means.
// The tables are generated from the framework's own (key_ids.inc); a key they
// lack gets the framework's fallback ids.
//
// Thread rule: pure functions, any thread.
#pragma once

#include <cstdint>

namespace tarnwick::internal::keyids {

struct KeyIdEntry {
  int code;
  uint64_t id;
};

#include "shell/internal/key_ids.inc"

// The physical id of an X11 key code (GLFW's scancode on X11); a code the
// table lacks gets the web plane plus the code, as the framework's decoder does.
uint64_t PhysicalKey(int scancode);

// The logical id of a key. named is the character that names the key (what
// its layout gives it, or GLFW's name of it), typed the one it typed this
// time; 0 for none. In order: a numpad key's own id; the lower-case named
// character; the GLFW table; for a key GLFW has no code for, the typed
// character, else the GLFW plane plus the scancode; else the GLFW plane plus
// the key code.
uint64_t LogicalKey(int glfwKey, int scancode, char32_t named, char32_t typed);

// The modifier a key belongs to, by its physical id: for a key whose layout is not known.
enum class Modifier { None, Shift, Control, Alt, Super };
Modifier ModifierOf(uint64_t physical);

}  // namespace tarnwick::internal::keyids
