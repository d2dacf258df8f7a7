#include "shell/builtin/accessibility.h"

#include <optional>
#include <utility>

#include "shell/internal/main_thread.h"
#include "shell/plugin/standard_message_codec.h"

namespace tarnwick {
namespace {

const plugin::Value* entry(const plugin::ValueMap& map, const char* key) {
  auto found = map.find(plugin::Value(key));
  return found == map.end() ? nullptr : &found->second;
}

// {"type": "announce", "data": {"message": text, "assertiveness": 1 when assertive}};
// anything else, or a malformed one, is none.
std::optional<std::pair<std::string, bool>> announcementOf(const plugin::Value& message) {
  if (!message.Is<plugin::ValueMap>()) return std::nullopt;
  const plugin::ValueMap& event = message.As<plugin::ValueMap>();
  const plugin::Value* type = entry(event, "type");
  const plugin::Value* data = entry(event, "data");
  if (type == nullptr || !type->Is<std::string>() || type->As<std::string>() != "announce") return std::nullopt;
  if (data == nullptr || !data->Is<plugin::ValueMap>()) return std::nullopt;
  const plugin::Value* text = entry(data->As<plugin::ValueMap>(), "message");
  if (text == nullptr || !text->Is<std::string>()) return std::nullopt;
  const plugin::Value* assertiveness = entry(data->As<plugin::ValueMap>(), "assertiveness");
  const bool assertive = assertiveness != nullptr && assertiveness->Is<int32_t>() && assertiveness->As<int32_t>() == 1;
  return std::pair{text->As<std::string>(), assertive};
}

}  // namespace

Error accessibilityPlugin::InitPlugin(plugin::BinaryMessenger& messenger) {
  internal::assertMainThread();
  channel_ = plugin::BasicMessageChannel::NewBasicMessageChannel(messenger, "flutter/accessibility",
                                                                 plugin::StandardMessageCodec::Shared());
  channel_->HandleFunc([this](const plugin::Value& message) -> Expected<plugin::Value> {
    internal::assertMainThread();
    if (context_->announce) {
      if (std::optional<std::pair<std::string, bool>> announcement = announcementOf(message)) {
        context_->announce(announcement->first, announcement->second);
      }
    }
    return plugin::Value();
  });
  return {};
}

}  // namespace tarnwick
