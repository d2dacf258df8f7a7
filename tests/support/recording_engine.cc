/*
 * Answers engine calls from memory: each override appends its arguments to a list under mutex_,
 * then returns what refusal finds for that call, an empty Error unless Refuse has set one. Reply
 * and key callbacks either wait in their own lists until they are taken or cleared, or run at once
 * with the refusal. The lists, the refusals and the held callbacks share the one mutex, and
 * callbacks run only after it is released.
 */
#include "tests/support/recording_engine.h"

#include <utility>

#include "tests/support/call_order.h"

namespace tarnwick::support {

RecordingEngine::RecordingEngine() {
  // The lambda captures this, so it must not be called once this object is gone.
  TaskRunnerRunOnCurrentThread = [this] { return std::this_thread::get_id() == mainThread_; };
}

// The number is taken while the caller holds mutex_, so the entries of a list stand in the order
// of their numbers even when several threads call.
RecordingEngine::Stamp RecordingEngine::stamp() const {
  return {nextCallOrder(), std::this_thread::get_id(), std::this_thread::get_id() == mainThread_};
}

Error RecordingEngine::refusal(Call call) const {
  auto found = refusals_.find(call);
  return found == refusals_.end() ? Error() : found->second;
}

Error RecordingEngine::SendPointerEvent(const embedder::PointerEvent& event) {
  std::lock_guard lock(mutex_);
  pointerEvents_.push_back(event);
  return refusal(Call::PointerEvent);
}

Error RecordingEngine::SendWindowMetricsEvent(const embedder::WindowMetricsEvent& event) {
  std::lock_guard lock(mutex_);
  windowMetrics_.push_back(event);
  return refusal(Call::WindowMetrics);
}

Error RecordingEngine::UpdateSystemLocale(const std::string& language, const std::string& country,
                                          const std::string& script) {
  std::lock_guard lock(mutex_);
  locales_.push_back({language, country, script});
  return refusal(Call::Locale);
}

Error RecordingEngine::SendPlatformMessage(const embedder::PlatformMessage& message) {
  std::lock_guard lock(mutex_);
  messages_.push_back({message, false, stamp()});
  return refusal(Call::PlatformMessage);
}

Error RecordingEngine::SendPlatformMessageResponse(embedder::PlatformMessageResponseHandle responseHandle,
                                                   std::span<const uint8_t> reply) {
  std::lock_guard lock(mutex_);
  // The span does not own its bytes, so the record keeps a copy that outlives the call.
  responses_.push_back({responseHandle, {reply.begin(), reply.end()}, stamp()});
  return refusal(Call::PlatformMessageResponse);
}

Error RecordingEngine::SendPlatformMessageWithReply(const std::string& channel, std::span<const uint8_t> message,
                                                    embedder::ReplyCallback onReply) {
  Error refused;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back({{channel, {message.begin(), message.end()}, 0}, true, stamp()});
    refused = refusal(Call::PlatformMessageWithReply);
    // Moved only when the call is accepted; on a refusal onReply must still be intact for the call
    // below.
    if (!refused) replyCallbacks_.push_back(std::move(onReply));
  }
  // Outside the lock: the callback may call the engine again.
  if (refused) onReply(Fail(refused));
  return refused;
}

Error RecordingEngine::SendKeyEvent(const embedder::KeyEvent& event, embedder::KeyEventCallback onHandled) {
  Error refused;
  {
    std::lock_guard lock(mutex_);
    // Whether an answer is wanted is noted before onHandled can be moved away; a null one is
    // neither held nor called.
    keyEvents_.push_back({event, onHandled != nullptr, stamp()});
    refused = refusal(Call::KeyEvent);
    if (!refused && onHandled) keyAnswers_.push_back(std::move(onHandled));
  }
  if (refused && onHandled) onHandled(Fail(refused));
  return refused;
}

// The three texture calls share one list, which keeps their order relative to each other, yet each
// is refused separately: refusing MarkTextureFrame leaves RegisterTexture succeeding.
Error RecordingEngine::recordTexture(Call call, int64_t textureID) {
  std::lock_guard lock(mutex_);
  textureCalls_.push_back({call, textureID, stamp()});
  return refusal(call);
}

Error RecordingEngine::RegisterExternalTexture(int64_t textureID) {
  return recordTexture(Call::RegisterTexture, textureID);
}

Error RecordingEngine::UnregisterExternalTexture(int64_t textureID) {
  return recordTexture(Call::UnregisterTexture, textureID);
}

Error RecordingEngine::MarkExternalTextureFrameAvailable(int64_t textureID) {
  return recordTexture(Call::MarkTextureFrame, textureID);
}

void RecordingEngine::Refuse(Call call, Error refusal) {
  std::lock_guard lock(mutex_);
  if (refusal) {
    refusals_[call] = std::move(refusal);
  } else {
    refusals_.erase(call);
  }
}

size_t RecordingEngine::HeldReplyCallbacks() const {
  std::lock_guard lock(mutex_);
  return replyCallbacks_.size();
}

// Leaves an empty list behind, so each callback is handed out once and the caller can run it
// without mutex_ held.
std::vector<embedder::ReplyCallback> RecordingEngine::TakeReplyCallbacks() {
  std::lock_guard lock(mutex_);
  return std::exchange(replyCallbacks_, {});
}

std::vector<embedder::KeyEventCallback> RecordingEngine::TakeKeyAnswers() {
  std::lock_guard lock(mutex_);
  return std::exchange(keyAnswers_, {});
}

void RecordingEngine::Clear() {
  // Declared before the lock because locals are destroyed in reverse order: the lock goes first,
  // then the callbacks.
  std::vector<embedder::ReplyCallback> droppedReplies;
  std::vector<embedder::KeyEventCallback> droppedAnswers;
  std::lock_guard lock(mutex_);
  pointerEvents_.clear();
  windowMetrics_.clear();
  locales_.clear();
  messages_.clear();
  responses_.clear();
  textureCalls_.clear();
  keyEvents_.clear();
  // Destroyed after the lock is released: their captures may call the engine.
  droppedReplies = std::exchange(replyCallbacks_, {});
  droppedAnswers = std::exchange(keyAnswers_, {});
}

}  // namespace tarnwick::support
