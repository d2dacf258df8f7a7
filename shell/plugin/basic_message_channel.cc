/*
 * Carries typed values over a named channel of raw bytes, with a codec translating in both
 * directions. Incoming bytes arrive through the closure registered with the messenger and go
 * either to handler_, whose result is sent as soon as it returns, or to deferred_, which receives
 * a reply object to answer through. Setting one kind of handler clears the other. An exception
 * from either is caught and logged, so it does not reach the messenger.
 */
#include "shell/plugin/basic_message_channel.h"

#include <exception>
#include <string>
#include <utility>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::plugin {
namespace {

// Adapts a plain function to the handler interface, so answer() has a single kind of handler to
// call.
class basicMessageHandlerFunc : public BasicMessageHandler {
 public:
  explicit basicMessageHandlerFunc(BasicMessageHandlerFunc f) : f_(std::move(f)) {}
  Expected<Value> HandleMessage(const Value& message) override { return f_(message); }

 private:
  BasicMessageHandlerFunc f_;
};

}  // namespace

BasicMessageChannel::BasicMessageChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                                         std::shared_ptr<const MessageCodec> codec)
    : messenger_(messenger), channelName_(std::move(channelName)), codec_(std::move(codec)) {}

std::shared_ptr<BasicMessageChannel> BasicMessageChannel::NewBasicMessageChannel(
    BinaryMessenger& messenger, std::string channelName, std::shared_ptr<const MessageCodec> codec) {
  // The channel must already be owned by a shared_ptr before a weak one can be taken, which is why
  // registration happens here and not in the constructor. The shell's Messenger keeps one handler
  // per name, so a second channel of the same name takes over its incoming messages.
  auto channel = std::make_shared<BasicMessageChannel>(passkey{}, messenger, std::move(channelName), std::move(codec));
  // The messenger holds the channel weakly: a channel its plugin dropped is no longer called.
  messenger.SetChannelHandler(channel->channelName_,
                              [weak = std::weak_ptr<BasicMessageChannel>(channel)](
                                  Bytes binaryMessage, std::shared_ptr<ResponseSender> r) -> Error {
                                // The locked pointer keeps the channel alive for the whole call,
                                // even if the handler drops the last other reference to it.
                                auto self = weak.lock();
                                if (!self) return Error("the channel has been dropped");
                                return self->handleChannelMessage(std::move(binaryMessage), std::move(r));
                              });
  return channel;
}

void BasicMessageChannel::Handle(std::shared_ptr<BasicMessageHandler> handler) {
  handler_ = std::move(handler);
  deferred_ = nullptr;
}

void BasicMessageChannel::HandleFunc(BasicMessageHandlerFunc f) {
  // An empty function becomes a null handler, not an adapter around it: calling an empty
  // std::function throws, whereas a null handler makes answer() return an empty reply quietly.
  // Since Handle also clears deferred_, an empty f removes a deferred handler too.
  Handle(f ? std::make_shared<basicMessageHandlerFunc>(std::move(f)) : nullptr);
}

void BasicMessageChannel::HandleDeferred(DeferredBasicMessageHandlerFunc f) {
  handler_ = nullptr;
  deferred_ = std::move(f);
}

Error BasicMessageChannel::Send(const Value& message) {
  auto encoded = codec_->EncodeMessage(message);
  if (!encoded) return encoded.error().Wrap("failed to encode outgoing message");
  if (Error err = messenger_.Send(channelName_, std::move(*encoded)))
    return err.Wrap("failed to send outgoing message");
  return {};
}

Error BasicMessageChannel::Send(const Value& message, BasicMessageReplyFunc onReply) {
  auto encoded = codec_->EncodeMessage(message);
  // The returned error covers encoding only, and onReply is not called in that case. Once the
  // bytes are with the messenger, failures are reported through onReply.
  if (!encoded) return encoded.error().Wrap("failed to encode outgoing message");
  messenger_.Send(channelName_, std::move(*encoded),
                  [codec = codec_, onReply = std::move(onReply)](Expected<Bytes> reply) {
                    if (!onReply) return;
                    if (!reply) return onReply(Fail(reply.error().Wrap("failed to send outgoing message")));
                    // Empty bytes mean the other side did not handle the message; they become a
                    // default Value and skip the decoder.
                    if (reply->empty()) return onReply(Value());
                    auto decoded = codec->DecodeMessage(*reply);
                    onReply(decoded ? std::move(decoded) : Fail(decoded.error().Wrap("failed to decode reply")));
                  });
  return {};
}

template <class Body>
bool BasicMessageChannel::threw(Body&& body) {
  // A handler's exception ends the handling of its message, never the main thread.
  std::string what;
  // Returns true when body threw. Body has no result of its own, so callers pass results out
  // through captured references.
  try {
    body();
    return false;
  } catch (const std::exception& e) {
    // The text is copied because the exception object may not outlive its catch block.
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  internal::log::Printf("recovered from panic while handling message on channel '{}': {}",
                        internal::log::Foreign(channelName_), what);
  internal::log::StackTrace();
  return true;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a public signature, shared with the method channel's
Error BasicMessageChannel::handleChannelMessage(Bytes binaryMessage, std::shared_ptr<ResponseSender> r) {
  internal::assertMainThread();
  if (deferred_) return handleDeferred(binaryMessage, std::move(r));
  Expected<Bytes> reply = Bytes{};
  // After an exception the reply is empty and no error is returned, since threw() has already
  // logged the failure and the messenger would log a returned error again.
  if (threw([&] { reply = answer(binaryMessage); })) {
    r->Send({});
    return {};
  }
  // A failed answer is sent as empty bytes and its error is also returned. Moving the bytes out
  // leaves reply holding a value, so the test on the next line still sees success.
  r->Send(reply ? std::move(*reply) : Bytes{});
  return reply ? Error() : reply.error();
}

Error BasicMessageChannel::handleDeferred(const Bytes& binaryMessage, std::shared_ptr<ResponseSender> r) {
  auto message = codec_->DecodeMessage(binaryMessage);
  if (!message) {
    // Answered here because the sender has not yet been handed to a MessageReply.
    r->Send({});
    return message.error().Wrap("failed to decode incoming message");
  }
  MessageReply reply(std::move(r), codec_, channelName_);
  // This scope keeps its own reply object, so it can still be used after the handler has thrown. A
  // normal return says nothing about whether the answer was given yet.
  if (threw([&] { deferred_(*message, reply); })) reply.answerAfterException();
  return {};
}

Expected<Bytes> BasicMessageChannel::answer(const Bytes& binaryMessage) {
  // A channel nobody listens to answers "not handled", without a line.
  if (!handler_) return Bytes{};
  // Decoding comes after the handler check, so a malformed message on a channel without a handler
  // yields an empty reply and no error.
  auto message = codec_->DecodeMessage(binaryMessage);
  if (!message) return Fail(message.error().Wrap("failed to decode incoming message"));
  auto reply = handler_->HandleMessage(*message);
  if (!reply) return Fail(reply.error().Wrap("handler for incoming basic message failed"));
  auto encoded = codec_->EncodeMessage(*reply);
  if (!encoded) return Fail(encoded.error().Wrap("failed to encode outgoing reply"));
  return std::move(*encoded);
}

}  // namespace tarnwick::plugin
