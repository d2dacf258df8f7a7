// The one-shot answer to one incoming method call, for handlers that answer later.
//
// A MethodResult is a small handle: copies share one answer. Whichever copy
// answers first (Success, Error or NotImplemented) answers the call; a later
// answer is refused with a line. When the last copy goes without an answer the
// call is answered empty ("not implemented" to the Dart side) through the
// message's reply sender, so no call is left waiting.
//
// Thread rules: any thread, also several at once. Answering never blocks and
// never calls the engine: the reply is queued for the main loop.
#pragma once

#include <memory>
#include <string>

#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/method_codec.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

class MethodResult {
 public:
  // The result of the call methodName on channelName, answered through responseSender in codec's envelopes.
  MethodResult(std::shared_ptr<ResponseSender> responseSender, std::shared_ptr<const MethodCodec> codec,
               std::string channelName, std::string methodName);

  // A success envelope of result; an empty reply (and a line) when it cannot be encoded.
  // Null defaults are written nullptr: a default of Value() would make every includer
  // compile the variant's default construction for all the kinds.
  void Success(const Value& result = nullptr);
  // An error envelope; details null unless given. An empty reply (and a line) when it cannot be encoded.
  void Error(const std::string& code, const std::string& message = {}, const Value& details = nullptr);
  // The empty reply: the Dart side reads it as a method that is not implemented.
  void NotImplemented();

  // True once any copy has answered.
  bool Answered() const;

  // The call's handler threw: answers with an error envelope of code "error"
  // unless an answer has gone out already, without the refusal line.
  void answerAfterException(const std::string& what);

 private:
  struct state;
  // Claims the one answer; false (and the refusal line when refuse is set) once it is taken.
  bool claim(bool refuse);
  void sendError(const std::string& code, const std::string& message, const Value& details, bool refuse);
  // Claims the answer and sends the envelope, or an empty reply (and a line) when it could not be encoded.
  void send(Expected<Bytes> envelope, const char* kind, bool refuse);

  std::shared_ptr<state> state_;
};

}  // namespace tarnwick::plugin
