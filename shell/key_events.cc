/*
 * Turns GLFW key callbacks into JSON messages on a platform channel. sendKeyEvent normalises the
 * raw key, keyEventJSON lays the result out as an object, and the channel sends it. InitPlugin
 * must run first, because it creates the channel that sendKeyEvent dereferences.
 */
#include "shell/key_events.h"

#include "shell/internal/log.h"
#include "shell/plugin/json.h"
#include "shell/plugin/key_event_codec.h"

namespace tarnwick {

Error keyeventPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  channel = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/keyevent",
                                                                plugin::keyEventJSONMessageCodec::Shared());
  return {};
}

void keyeventPlugin::sendKeyEvent(GLFWwindow*, int key, int scancode, int action, int mods) {
  // Normalize takes mods before action, the reverse of the callback's order; both are ints here,
  // so a swap is easy to miss.
  auto event = internal::keyboard::Normalize(key, scancode, mods, action, keyName);
  if (!event) {
    internal::log::Line("failed to Normalize key event: " + event.error().Text());
    return;
  }
  if (Error err = channel->Send(plugin::Value(keyEventJSON(*event)))) {
    internal::log::Printf("Failed to send raw_keyboard event {}: {}\n", internal::keyboard::Describe(*event),
                          err.Text());
  }
}

plugin::Json keyEventJSON(const internal::keyboard::Event& event) {
  plugin::Json json;
  json["keymap"] = event.Keymap;
  json["character"] = event.Character;
  json["keyCode"] = event.KeyCode;
  json["modifiers"] = event.Modifiers;
  json["type"] = event.Type;
  if (!event.Toolkit.empty()) json["toolkit"] = event.Toolkit;
  // A zero is left out here, while keyCode and modifiers above are written even when zero.
  if (event.ScanCode != 0) json["scanCode"] = event.ScanCode;
  if (event.UnicodeScalarValues != 0) json["unicodeScalarValues"] = event.UnicodeScalarValues;
  if (!event.CharactersIgnoringModifiers.empty()) {
    json["charactersIgnoringModifiers"] = event.CharactersIgnoringModifiers;
  }
  if (!event.Characters.empty()) json["characters"] = event.Characters;
  return json;
}

}  // namespace tarnwick
