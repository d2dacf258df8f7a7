#include "shell/builtin/key_events.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <unicode/utf8.h>

#include <utility>

#include "shell/builtin/key_event_codec.h"
#include "shell/internal/key_ids.h"
#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/plugin/json.h"
#include "shell/plugin/standard_method_codec.h"

namespace tarnwick {
namespace {

// GLFW gives a character only for a key that has a name, for Space and for keys
// it has no code for, and never while Control or Alt is held.
bool canType(int key, int mods, const internal::keyboard::Event& raw) {
  // Control+C therefore goes out at once, while Shift+A can still wait for its character.
  if ((mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT)) != 0) return false;
  return !raw.Character.empty() || key == GLFW_KEY_SPACE || key == GLFW_KEY_UNKNOWN;
}

// The keys GLFW gives names; every other key keeps the ids of GLFW's table,
// whatever the layout makes it type.
bool glfwNamesKey(int key) {
  return (key >= GLFW_KEY_APOSTROPHE && key <= GLFW_KEY_WORLD_2) || (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_ADD) ||
         key == GLFW_KEY_KP_EQUAL;
}

// Empty for a value that is no Unicode scalar.
std::string utf8(char32_t codepoint) {
  uint8_t bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool failed = false;
  // Sets failed for surrogates and for values above 0x10FFFF. U+00E9, for example, becomes the two
  // bytes C3 A9. Zero encodes without failing, so the next line tests it separately: here it means
  // no character.
  U8_APPEND(bytes, length, U8_MAX_LENGTH, static_cast<UChar32>(codepoint), failed);
  if (failed || codepoint == 0) return {};
  return std::string(bytes, bytes + length);
}

}  // namespace

Error keyeventPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/keyevent",
                                                                plugin::keyEventJSONMessageCodec::Shared());
  keyboardChannel =
      plugin::MethodChannel::NewMethodChannel(messenger, "flutter/keyboard", plugin::StandardMethodCodec::Shared());
  // The plugin is a process-wide instance that outlives its channel, so the handler may hold `this`.
  keyboardChannel->HandleFuncSync("getKeyboardState",
                                  [this](const plugin::Value& a) { return handleGetKeyboardState(a); });
  return {};
}

void keyeventPlugin::sendKeyEvent(GLFWwindow*, int key, int scancode, int action, int mods) {
  internal::assertMainThread();
  // A new key: the held one's character is not coming.
  flushHeldKey();
  auto event = internal::keyboard::Normalize(key, scancode, mods, action, keyName);
  if (!event) {
    internal::log::Line("failed to Normalize key event: " + event.error().Text());
    return;
  }
  heldKey current{key, scancode, action, mods, std::move(*event)};
  // A release never waits. Its press has already left, either with its character or through the
  // flush above, so the framework sees the press first.
  if (action != GLFW_RELEASE && canType(key, mods, current.raw)) {
    held_ = std::move(current);
    return;
  }
  send(current, 0);
}

void keyeventPlugin::glfwCharCallback(GLFWwindow*, unsigned int codepoint) {
  internal::assertMainThread();
  // A character with no key waiting is dropped, such as a second one arriving after the first has
  // taken the held key.
  if (!held_) return;
  heldKey typed = std::move(*held_);
  // Moving from an optional's value leaves the optional engaged, so without this reset the next
  // flush would send an emptied copy of the key again. Clearing before send also means that
  // nothing reached from there finds the key still held.
  held_.reset();
  send(typed, static_cast<char32_t>(codepoint));
}

void keyeventPlugin::flushHeldKey() {
  internal::assertMainThread();
  if (!held_) return;
  heldKey untyped = std::move(*held_);
  held_.reset();
  send(untyped, 0);
}

Expected<plugin::Value> keyeventPlugin::handleGetKeyboardState(const plugin::Value&) {
  internal::assertMainThread();
  plugin::ValueMap pressed;
  for (const auto& [physical, logical] : record_.Held()) {
    pressed.emplace(plugin::Value(static_cast<int64_t>(physical)), plugin::Value(static_cast<int64_t>(logical)));
  }
  return plugin::Value(std::move(pressed));
}

void keyeventPlugin::send(const heldKey& event, char32_t typed) {
  // The framework pairs each raw message with the key data before it.
  sendKeyData(event, typed);
  if (Error err = channel->Send(plugin::Value(keyEventJSON(event.raw)))) {
    internal::log::Printf("Failed to send raw_keyboard event {}: {}\n", internal::keyboard::Describe(event.raw),
                          err.Text());
  }
}

void keyeventPlugin::sendKeyData(const heldKey& event, char32_t typed) {
  embedder::FlutterEngine* engine = context_->engine;
  if (engine == nullptr) return;
  const uint64_t physical = internal::keyids::PhysicalKey(event.scancode);
  // A held key keeps the ids of its down, so its layout is not asked again.
  const auto [named, modifier] =
      record_.Holds(physical) ? std::pair{char32_t{0}, internal::keyids::Modifier::None} : meaning(event, physical);
  const uint64_t logical = internal::keyids::LogicalKey(event.key, event.scancode, named, typed);
  std::vector<embedder::KeyEvent> keyData =
      record_.Process(event.action, physical, logical, modifier, event.mods, utf8(typed));
  for (size_t i = 0; i < keyData.size(); ++i) {
    const embedder::KeyEvent& data = keyData[i];
    embedder::KeyEventCallback onHandled;
    const bool ownPress = i + 1 == keyData.size() && event.action == GLFW_PRESS && data.Physical != 0;
    if (ownPress && context_->unhandledPress) {
      onHandled = [this, key = event.key](Expected<bool> handled) {
        if (handled && !*handled && context_->unhandledPress) context_->unhandledPress(key);
      };
    }
    if (Error err = engine->SendKeyEvent(data, std::move(onHandled))) {
      internal::log::Printf("failed to send key data of {}: {}", internal::keyboard::Describe(event.raw), err.Text());
    }
  }
}

std::pair<char32_t, internal::keyids::Modifier> keyeventPlugin::meaning(const heldKey& event, uint64_t physical) {
  if (context_->layouts == nullptr) {
    return {static_cast<char32_t>(event.raw.UnicodeScalarValues), internal::keyids::ModifierOf(physical)};
  }
  const internal::keyboardlayout::KeyboardLayout& layout = context_->layouts->CurrentLayout();
  return {glfwNamesKey(event.key) ? layout.Character(event.scancode) : 0, layout.ModifierOf(event.scancode)};
}

plugin::Json keyEventJSON(const internal::keyboard::Event& event) {
  plugin::Json json;
  json["keymap"] = event.Keymap;
  json["character"] = event.Character;
  json["keyCode"] = event.KeyCode;
  json["modifiers"] = event.Modifiers;
  json["type"] = event.Type;
  if (!event.Toolkit.empty()) json["toolkit"] = event.Toolkit;
  // Zero means absent from here on: a scalar value of 97 is written, while 0 leaves the field out
  // entirely.
  if (event.ScanCode != 0) json["scanCode"] = event.ScanCode;
  if (event.UnicodeScalarValues != 0) json["unicodeScalarValues"] = event.UnicodeScalarValues;
  if (!event.CharactersIgnoringModifiers.empty()) {
    json["charactersIgnoringModifiers"] = event.CharactersIgnoringModifiers;
  }
  if (!event.Characters.empty()) json["characters"] = event.Characters;
  return json;
}

}  // namespace tarnwick
