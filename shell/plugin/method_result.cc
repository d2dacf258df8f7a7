/*
 * Lets one method call be answered once, however many copies of the handle try. Success and the
 * error paths encode an envelope and pass it to send, which claims the shared flag before handing
 * the bytes to the response sender; NotImplemented claims and sends empty bytes directly.
 */
#include "shell/plugin/method_result.h"

#include <atomic>
#include <utility>

#include "shell/internal/log.h"

namespace tarnwick::plugin {

// Only answered changes after construction, so threads read the other fields without a lock.
struct MethodResult::state {
  std::shared_ptr<ResponseSender> responseSender;
  std::shared_ptr<const MethodCodec> codec;
  std::string channelName;
  std::string methodName;
  std::atomic<bool> answered = false;
};

MethodResult::MethodResult(std::shared_ptr<ResponseSender> responseSender, std::shared_ptr<const MethodCodec> codec,
                           std::string channelName, std::string methodName)
    : state_(std::make_shared<state>()) {
  state_->responseSender = std::move(responseSender);
  state_->codec = std::move(codec);
  state_->channelName = std::move(channelName);
  state_->methodName = std::move(methodName);
}

bool MethodResult::claim(bool refuse) {
  // The exchange sets the flag and reads its old value in one step: of two racing threads one sees
  // false and wins, where a separate load and store could let both send.
  if (!state_->answered.exchange(true)) return true;
  if (refuse) {
    internal::log::Printf("refused a second answer to method '{}' on channel '{}'",
                          internal::log::Foreign(state_->methodName), internal::log::Foreign(state_->channelName));
  }
  return false;
}

bool MethodResult::Answered() const {
  return state_->answered.load();
}

// Envelopes are encoded before the answer is claimed: a codec that throws leaves
// the call to the handler's exception boundary, which can still answer it. An
// answer already taken skips the encoding (claim then refuses it).
void MethodResult::Success(const Value& result) {
  if (Answered()) {
    // Bound to fail, as the flag is never cleared; called for its refusal line.
    claim(true);
    return;
  }
  send(state_->codec->EncodeSuccessEnvelope(result), "success", true);
}

void MethodResult::Error(const std::string& code, const std::string& message, const Value& details) {
  sendError(code, message, details, true);
}

void MethodResult::NotImplemented() {
  if (claim(true)) state_->responseSender->Send({});
}

void MethodResult::answerAfterException(const std::string& what) {
  sendError("error", what, Value(), false);
}

void MethodResult::sendError(const std::string& code, const std::string& message, const Value& details, bool refuse) {
  if (Answered()) {
    claim(refuse);
    return;
  }
  send(state_->codec->EncodeErrorEnvelope(code, message, details), "error", refuse);
}

void MethodResult::send(Expected<Bytes> envelope, const char* kind, bool refuse) {
  // Another thread may have answered during the encoding, so the earlier Answered() check does not
  // settle it.
  if (!claim(refuse)) return;
  if (!envelope) {
    internal::log::Printf("failed to encode {} envelope for method '{}' on channel '{}', error: {}", kind,
                          internal::log::Foreign(state_->methodName), internal::log::Foreign(state_->channelName),
                          envelope.error().Text());
  }
  // The answer is already claimed, so a failed encoding must still send something here: no later
  // answer would pass claim.
  state_->responseSender->Send(envelope ? std::move(*envelope) : Bytes{});
}

}  // namespace tarnwick::plugin
