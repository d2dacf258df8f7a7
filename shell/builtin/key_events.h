// The key-event plugin: forwards every key press, repeat and release of the main
// window to the framework twice, first as key data through the engine's key
// event call and then as a raw key event on "flutter/keyevent", and answers
// "getKeyboardState" on "flutter/keyboard" with the keys held now. It sets no
// handler on "flutter/keyevent", so messages from the framework there are
// answered empty.
//
// A key is named by the layout in use (see internal/keyboard_layout), asked once
// at its down; its repeats and its up keep the ids of the down.
//
// GLFW reports a key's character in a callback of its own, right after the key's.
// So the down (or repeat) of a key that can type is held, with its raw message,
// until its character comes or, at the latest, until the current wait for
// window events ends; every other key goes at once.
//
// Thread rule: everything on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "shell/builtin/builtin_context.h"
#include "shell/embedder/embedder.h"
#include "shell/internal/held_keys.h"
#include "shell/internal/keyboard.h"
#include "shell/internal/keyboard_layout.h"
#include "shell/plugin/basic_message_channel.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/plugin.h"
#include "shell/plugin/value.h"

namespace tarnwick {

class keyeventPlugin : public Plugin, public builtinPlugin {
 public:
  [[nodiscard]] Error InitPlugin(plugin::BinaryMessenger& messenger) override;

  // One GLFW key callback: sends a key that was held first, then this one (or
  // holds it). Failures are printed, not returned.
  void sendKeyEvent(GLFWwindow* window, int key, int scancode, int action, int mods);
  // The character of the key just pressed: the held key goes out with it.
  void glfwCharCallback(GLFWwindow* window, unsigned int codepoint);
  // Sends the held key, if any, without a character; the main loop calls it
  // each time its wait for window events returns.
  void flushHeldKey();

  // A map from physical to logical id of every key held now.
  [[nodiscard]] Expected<plugin::Value> handleGetKeyboardState(const plugin::Value& arguments);

  std::shared_ptr<plugin::BasicMessageChannel> channel;
  std::shared_ptr<plugin::MethodChannel> keyboardChannel;
  // Where key names come from; tests put a table in GLFW's place.
  internal::keyboard::KeyNameFunc keyName = internal::keyboard::glfwKeyName;
  // The engine, the layout in use and where unhandled presses go.
  void useContext(const BuiltinContext& context) override { context_ = &context; }
  // A hot restart: the new isolate knows of no key held before it, so the
  // record starts empty and a key held across the restart sends no up. Main thread.
  void engineRestarting() {
    held_.reset();
    record_ = {};
  }

 private:
  struct heldKey {
    int key, scancode, action, mods;
    internal::keyboard::Event raw;
  };

  void send(const heldKey& event, char32_t typed);
  void sendKeyData(const heldKey& event, char32_t typed);

  // The character naming the key and the modifier it is, for a key the record does not hold yet.
  std::pair<char32_t, internal::keyids::Modifier> meaning(const heldKey& event, uint64_t physical);

  const BuiltinContext* context_ = &noBuiltinContext;
  std::optional<heldKey> held_;
  internal::heldkeys::HeldKeys record_;
};

// The JSON object of one event: keys in the record's order, the optional ones left
// out when empty or zero.
plugin::Json keyEventJSON(const internal::keyboard::Event& event);

}  // namespace tarnwick
