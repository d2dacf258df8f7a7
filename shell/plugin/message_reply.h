// The one-shot answer to one incoming message on a plain message channel, for
// handlers that answer later.
//
// A MessageReply is a small handle: copies share one answer. Whichever copy
// sends first answers the message; a later Send is refused with a line. When the
// last copy goes without an answer the message is answered empty ("not handled"
// to the Dart side), so no message is left waiting.
//
// Thread rules: any thread, also several at once. Sending never blocks and never
// calls the engine: the reply is queued for the main loop.
#pragma once

#include <memory>
#include <string>

#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/message_codec.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

class MessageReply {
 public:
  // The answer to a message on channelName, sent through responseSender in codec's encoding.
  MessageReply(std::shared_ptr<ResponseSender> responseSender, std::shared_ptr<const MessageCodec> codec,
               std::string channelName);

  // Encodes reply and sends it; an empty answer (and a line) when it cannot be encoded.
  void Send(const Value& reply);

  // True once any copy has answered.
  bool Answered() const;

  // The message's handler threw: answers empty unless an answer has gone out already, without the refusal line.
  void answerAfterException();

 private:
  struct state;
  // Claims the one answer; false (and the refusal line when refuse is set) once it is taken.
  bool claim(bool refuse);

  std::shared_ptr<state> state_;
};

}  // namespace tarnwick::plugin
