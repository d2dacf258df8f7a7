// The messenger interface that every plugin receives: raw bytes on named channels.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/plugin/errors.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

// The one-shot answer to one incoming message. Any thread may call Send, once:
// a second reply is refused with a line, and a sender whose last reference goes
// without a reply answers empty ("not handled" to the Dart side). An empty reply
// is a valid answer.
class ResponseSender {
 public:
  virtual ~ResponseSender() = default;
  // Failures are logged, never returned.
  virtual void Send(Bytes binaryReply) = 0;
};

// Runs on the main thread. It may keep the sender and answer later, from any
// thread; a handler that returns an error without keeping it answers empty.
using ChannelHandlerFunc = std::function<Error(Bytes binaryMessage, std::shared_ptr<ResponseSender> responseSender)>;

// The Dart side's answer to a message sent with a callback: its bytes (empty when
// no handler took it there), or why none came (not sent, the engine stopped first).
using BinaryReplyFunc = std::function<void(Expected<Bytes> reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Sends a message that expects no reply. Any thread; off the main thread it
  // blocks until the main loop has handed the message to the engine.
  [[nodiscard]] virtual Error Send(const std::string& channel, Bytes binaryMessage) = 0;

  // Sends a message and gives the Dart side's answer to onReply, which runs once on
  // the main thread, never inside this call; dropped when the main loop has ended
  // first. Any thread, the main one included; never blocks.
  virtual void Send(const std::string& channel, Bytes binaryMessage, BinaryReplyFunc onReply) = 0;

  // Sends a message and blocks until the Dart side answers (or the engine is gone).
  // Any thread but the main one, whose loop delivers the answer.
  [[nodiscard]] virtual Expected<Bytes> SendWithReply(const std::string& channel, Bytes binaryMessage) = 0;

  // Registers the handler of a channel, replacing any earlier one; null removes it. Any thread.
  virtual void SetChannelHandler(const std::string& channel, ChannelHandlerFunc channelHandler) = 0;
};

}  // namespace tarnwick::plugin
