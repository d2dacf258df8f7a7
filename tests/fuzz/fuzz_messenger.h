// How the handler fuzz targets hand their input to the plugins: through the recording
// messenger, where the plugins register their channels, one method call at a time the
// way the engine's platform messages arrive, on the calling thread, which stands for
// the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "tests/support/recording_messenger.h"

namespace tarnwick::fuzz {

using support::RecordingMessenger;

// Hands the message to the channel's handler and waits until every holder of its
// reply sender has let go of it (a handler on a thread of its own holds it until that
// call is over), so that no call outlives the input that made it. A reply sent twice
// is a fault. The sends of the input before are forgotten first, so a long run keeps
// no more than one input's.
inline void deliver(RecordingMessenger& messenger, const std::string& channel, plugin::Bytes message) {
  messenger.Clear();
  RecordingMessenger::Delivery delivery = messenger.Deliver(channel, std::move(message));
  DropError(delivery.error, "fuzzed input that a handler refuses is the input's fault, not the handler's");
  if (!delivery.reply->WaitReleased(std::chrono::minutes(1))) std::abort();
  if (delivery.reply->ReplyCount() > 1) std::abort();
}

// The first byte of a fuzz input chooses one of count methods; the rest are its arguments.
inline size_t chooseMethod(const uint8_t*& data, size_t& size, size_t count) {
  if (size == 0) return 0;
  size_t chosen = data[0] % count;
  ++data;
  --size;
  return chosen;
}

// A JSON method call whose "args" are the given text, as the framework sends it.
inline plugin::Bytes jsonCall(const std::string& method, const uint8_t* args, size_t size) {
  std::string text = "{\"method\":\"" + method + "\",\"args\":";
  text.append(reinterpret_cast<const char*>(args), size);
  text += '}';
  return plugin::Bytes(text.begin(), text.end());
}

}  // namespace tarnwick::fuzz
