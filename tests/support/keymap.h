// A keymap compiled from the system's XKB rules (xkb-data), as setxkbmap would
// load it, for tests of what keys mean without an X server.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "shell/internal/keyboard_layout.h"

namespace tarnwick::support {

// One of the keymap's groups is the current one.
class Keymap {
 public:
  explicit Keymap(const char* layouts, const char* variants = "", const char* options = "", unsigned group = 0) {
    context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names names{"evdev", "pc105", layouts, variants, options};
    keymap_.reset(xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap_) return;
    state_.reset(xkb_state_new(keymap_.get()));
    xkb_state_update_mask(state_.get(), 0, 0, 0, 0, 0, group);
  }
  bool Loaded() const { return state_ != nullptr; }
  internal::keyboardlayout::KeyboardLayout Layout() const {
    return internal::keyboardlayout::KeyboardLayout(keymap_.get(), state_.get());
  }
  int Keycode(const char* name) const { return static_cast<int>(xkb_keymap_key_by_name(keymap_.get(), name)); }

 private:
  struct unrefContext {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
  };
  struct unrefKeymap {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
  };
  struct unrefState {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
  };
  std::unique_ptr<xkb_context, unrefContext> context_;
  std::unique_ptr<xkb_keymap, unrefKeymap> keymap_;
  std::unique_ptr<xkb_state, unrefState> state_;
};

}  // namespace tarnwick::support
