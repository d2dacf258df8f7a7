// A plain message channel: whole messages on one named platform channel.
//
// Thread rules: the handler is set right after creation, before messages flow,
// and runs on the main thread. A deferred handler (HandleDeferred) gets a
// MessageReply to answer with, at once or later from any thread, so a slow answer
// never blocks the main thread. Both forms of Send may be called from any thread.
//
// Every message is answered once: with the handler's encoded answer, or empty
// when the channel has no handler, the message cannot be decoded, the handler
// fails or throws, its answer cannot be encoded, or a deferred handler's
// MessageReply is dropped unanswered.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/message_codec.h"
#include "shell/plugin/message_reply.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

class BasicMessageHandler {
 public:
  virtual ~BasicMessageHandler() = default;
  [[nodiscard]] virtual Expected<Value> HandleMessage(const Value& message) = 0;
};

using BasicMessageHandlerFunc = std::function<Expected<Value>(const Value& message)>;
// Answers through reply, now or later; runs on the main thread.
using DeferredBasicMessageHandlerFunc = std::function<void(const Value& message, MessageReply reply)>;
// The Dart side's decoded answer (null when it answered empty), or why none came.
// Runs once, on the main thread, after the Send it was given to has returned.
using BasicMessageReplyFunc = std::function<void(Expected<Value> reply)>;

class BasicMessageChannel : public std::enable_shared_from_this<BasicMessageChannel> {
  // Only NewBasicMessageChannel can make one: the channel must be shared before it registers itself.
  struct passkey {
    explicit passkey() = default;
  };

 public:
  BasicMessageChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                      std::shared_ptr<const MessageCodec> codec);

  // Registers the new channel with the messenger under channelName at once.
  static std::shared_ptr<BasicMessageChannel> NewBasicMessageChannel(BinaryMessenger& messenger,
                                                                     std::string channelName,
                                                                     std::shared_ptr<const MessageCodec> codec);

  // Each of these replaces the handler set before, of whichever form; null removes it.
  void Handle(std::shared_ptr<BasicMessageHandler> handler);
  void HandleFunc(BasicMessageHandlerFunc f);
  void HandleDeferred(DeferredBasicMessageHandlerFunc f);

  [[nodiscard]] Error Send(const Value& message);
  // Sends message and gives the answer to onReply; never blocks. A message the codec
  // cannot encode gives the error and onReply never runs; otherwise it runs once.
  [[nodiscard]] Error Send(const Value& message, BasicMessageReplyFunc onReply);

  const std::string& ChannelName() const { return channelName_; }

  // The messenger's channel handler of this channel; public for tests.
  [[nodiscard]] Error handleChannelMessage(Bytes binaryMessage, std::shared_ptr<ResponseSender> r);

 private:
  // The encoded answer to a message: empty without a handler, an error on a failure.
  [[nodiscard]] Expected<Bytes> answer(const Bytes& binaryMessage);
  // Decodes the message and hands it to the deferred handler with its reply.
  [[nodiscard]] Error handleDeferred(const Bytes& binaryMessage, std::shared_ptr<ResponseSender> r);
  // Runs body; an exception escaping it is logged with a stack trace and true returned.
  template <class Body>
  [[nodiscard]] bool threw(Body&& body);

  BinaryMessenger& messenger_;
  std::string channelName_;
  std::shared_ptr<const MessageCodec> codec_;
  // At most one of the two is set.
  std::shared_ptr<BasicMessageHandler> handler_;
  DeferredBasicMessageHandlerFunc deferred_;
};

}  // namespace tarnwick::plugin
