#include "shell/plugin/message_reply.h"

#include <atomic>
#include <utility>

#include "shell/internal/log.h"

namespace tarnwick::plugin {

struct MessageReply::state {
  state(std::shared_ptr<ResponseSender> sender, std::shared_ptr<const MessageCodec> messageCodec, std::string channel)
      : responseSender(std::move(sender)), codec(std::move(messageCodec)), channelName(std::move(channel)) {}
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  // The last copy went unanswered: the Dart side hears "not handled" rather than waiting for ever.
  ~state() {
    if (!answered.exchange(true)) responseSender->Send({});
  }

  std::shared_ptr<ResponseSender> responseSender;
  std::shared_ptr<const MessageCodec> codec;
  std::string channelName;
  std::atomic<bool> answered = false;
};

MessageReply::MessageReply(std::shared_ptr<ResponseSender> responseSender, std::shared_ptr<const MessageCodec> codec,
                           std::string channelName)
    : state_(std::make_shared<state>(std::move(responseSender), std::move(codec), std::move(channelName))) {}

bool MessageReply::claim(bool refuse) {
  if (!state_->answered.exchange(true)) return true;
  if (refuse) {
    internal::log::Printf("refused a second answer to the message on channel '{}'",
                          internal::log::Foreign(state_->channelName));
  }
  return false;
}

bool MessageReply::Answered() const {
  return state_->answered.load();
}

void MessageReply::Send(const Value& reply) {
  if (Answered()) {
    claim(true);
    return;
  }
  // Encoded before the answer is claimed: a codec that throws leaves the message
  // to the handler's exception boundary, which can still answer it.
  auto encoded = state_->codec->EncodeMessage(reply);
  if (!claim(true)) return;
  if (!encoded) {
    // The line a handler that returns its answer gets from the messenger for the same failure.
    internal::log::Printf("handling message on channel {} failed: failed to encode outgoing reply: {}",
                          internal::log::Foreign(state_->channelName), encoded.error().Text());
  }
  state_->responseSender->Send(encoded ? std::move(*encoded) : Bytes{});
}

void MessageReply::answerAfterException() {
  if (claim(false)) state_->responseSender->Send({});
}

}  // namespace tarnwick::plugin
