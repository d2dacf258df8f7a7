// The X server's keyboard as XKB describes it: keymap, group and modifier state,
// read through libxkbcommon on an X connection of the keyboard's own.
//
// GLFW takes every XKB event on its connection and keeps none of them for the
// shell, so keymap changes (setxkbmap while the app runs) are selected here, on a
// second connection. Its events and GLFW's key events then come in no fixed
// order; CurrentLayout makes one round trip before it answers, and the server
// sends every event made before that request first, so a key sees every change
// made before it.
//
// The state kept here (keysyms and X modifiers of each key) is also what an
// input method needs.
//
// Thread rule: main thread, between glfwInit and glfwTerminate.
#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>

#include "shell/internal/keyboard_layout.h"
#include "shell/plugin/errors.h"

namespace tarnwick::internal::xkbkeyboard {

class XkbKeyboard : public keyboardlayout::LayoutSource {
 public:
  // Connects to the display GLFW uses and reads the core keyboard's keymap.
  [[nodiscard]] static Expected<std::unique_ptr<XkbKeyboard>> Connect();

  // Brings keymap and state in step with the server (one round trip; the keymap
  // is read anew only after a change) and gives the layout of the current group.
  // After a failure of the connection, the layout last known, with one line.
  const keyboardlayout::KeyboardLayout& CurrentLayout() override;

  // The keymap and state as last brought in step. Owned here; valid until the
  // next CurrentLayout.
  xkb_keymap* Keymap() const { return keymap_.get(); }
  xkb_state* State() const { return state_.get(); }

  struct connection;  // only Connect makes a keyboard
  explicit XkbKeyboard(connection made);

 private:
  struct freeConnection {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  struct freeContext {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
  };
  struct freeKeymap {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
  };
  struct freeState {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
  };

  [[nodiscard]] Error readKeymap();
  bool takeInKeymapChanges();

  std::unique_ptr<xcb_connection_t, freeConnection> connection_;
  std::unique_ptr<xkb_context, freeContext> context_;
  int32_t device_ = -1;
  uint8_t firstEvent_ = 0;
  std::unique_ptr<xkb_keymap, freeKeymap> keymap_;
  std::unique_ptr<xkb_state, freeState> state_;
  keyboardlayout::KeyboardLayout layout_;
  xkb_layout_index_t group_ = XKB_LAYOUT_INVALID;
  bool failed_ = false;
};

}  // namespace tarnwick::internal::xkbkeyboard
