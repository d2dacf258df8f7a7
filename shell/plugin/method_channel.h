// A method channel: typed method calls on one named platform channel.
//
// Thread rules: NewMethodChannel, Handle*, SetMethodCallHandler and both forms
// of InvokeMethod may be called from any thread; InvokeMethodWithReply from any
// thread but the main one. Handlers registered with HandleSync / HandleFuncSync
// run on the main thread inside the dispatch; those registered with Handle /
// HandleFunc / HandleFuncWithReply run each call on a thread of its own and must
// guard any state they share with the main thread. Deferred handlers
// (HandleDeferred and the catch-all of SetMethodCallHandler) run on the main
// thread and get a MethodResult to answer with, at once or later from any
// thread, so a slow answer never blocks the main thread.
//
// Every call is answered once: with the handler's result or its error envelope;
// with an error envelope of code "error" when the handler throws; and empty when
// the call cannot be decoded, names no registered method (and there is no
// catch-all), its reply cannot be encoded, or a deferred handler's MethodResult
// is dropped unanswered (the Dart side then sees a method that is not implemented).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/method_codec.h"
#include "shell/plugin/method_result.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

class MethodHandler {
 public:
  virtual ~MethodHandler() = default;
  // An error becomes an error reply; its code is error.Code(), or "error" when it has none.
  [[nodiscard]] virtual Expected<Value> HandleMethod(const Value& arguments) = 0;
};

using MethodHandlerFunc = std::function<Expected<Value>(const Value& arguments)>;

// The answer of one call, for a handler that gives it rather than returning it.
// Only the first answer counts; any thread.
using MethodReply = std::function<void(Expected<Value> result)>;
// A handler that answers through `reply` and may go on afterwards: what it does
// after answering happens once the answer has been handed to the messenger. If it
// returns without answering, the call gets the empty reply of an unknown method.
using MethodHandlerWithReplyFunc = std::function<void(const Value& arguments, const MethodReply& reply)>;
// Answers through result, now or later; runs on the main thread.
using DeferredMethodHandlerFunc = std::function<void(const Value& arguments, MethodResult result)>;
// The catch-all: the call's method name and arguments, answered through result.
using MethodCallHandlerFunc = std::function<void(const MethodCall& call, MethodResult result)>;

// The Dart side's answer to a call made with a callback.
struct MethodResponse {
  enum class Kind { Success, Error, NotImplemented };
  Kind Type = Kind::NotImplemented;
  // Success: the decoded result.
  Value Result;
  // Error: the error envelope's message as text and its code; or, with no code,
  // why no answer came (the call could not be sent, the answer not decoded, the
  // engine stopped first).
  tarnwick::Error Failure;
  // Error: the error envelope's details; null when it has none or no envelope came.
  Value Details;
};
// Runs once, on the main thread, after the InvokeMethod it was given to has returned;
// dropped when the main loop has ended first.
using MethodResponseFunc = std::function<void(MethodResponse response)>;

class MethodChannel : public std::enable_shared_from_this<MethodChannel> {
  // Only NewMethodChannel can make one: the channel must be shared before it registers itself.
  struct passkey {
    explicit passkey() = default;
  };

 public:
  MethodChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                std::shared_ptr<const MethodCodec> methodCodec);
  ~MethodChannel();

  // Registers the new channel with the messenger under channelName at once.
  static std::shared_ptr<MethodChannel> NewMethodChannel(BinaryMessenger& messenger, std::string channelName,
                                                         std::shared_ptr<const MethodCodec> methodCodec);

  void Handle(const std::string& methodName, std::shared_ptr<MethodHandler> handler);
  void HandleSync(const std::string& methodName, std::shared_ptr<MethodHandler> handler);
  void HandleFunc(const std::string& methodName, MethodHandlerFunc f);
  void HandleFuncSync(const std::string& methodName, MethodHandlerFunc f);
  // Runs each call on a thread of its own, as HandleFunc does; a null f removes the registration.
  void HandleFuncWithReply(const std::string& methodName, MethodHandlerWithReplyFunc f);
  // Runs on the main thread with a one-shot result; a null f removes the registration.
  void HandleDeferred(const std::string& methodName, DeferredMethodHandlerFunc f);
  // The handler of every call whose method has no registration of its own; null removes it.
  void SetMethodCallHandler(MethodCallHandlerFunc f);

  // Calls a method on the Dart side without waiting for its answer.
  [[nodiscard]] Error InvokeMethod(const std::string& name, Value arguments);
  // Calls a method on the Dart side; onResponse gets its answer on the main thread.
  // Never blocks, from any thread (the main one included). Arguments the codec
  // cannot encode give the error and onResponse never runs; otherwise it runs once.
  [[nodiscard]] Error InvokeMethod(const std::string& name, Value arguments, MethodResponseFunc onResponse);
  // Calls a method on the Dart side and gives its decoded answer (an error envelope as an Error with its code).
  [[nodiscard]] Expected<Value> InvokeMethodWithReply(const std::string& name, Value arguments);
  // The same; errorDetails gets an error envelope's details, and null for any other answer.
  [[nodiscard]] Expected<Value> InvokeMethodWithReply(const std::string& name, Value arguments, Value& errorDetails);

  const std::string& ChannelName() const { return channelName_; }

  // The messenger's channel handler of this channel; public for tests.
  [[nodiscard]] Error handleChannelMessage(Bytes binaryMessage, std::shared_ptr<ResponseSender> responseSender);

 private:
  // Exactly one of handler, withReply and deferred is set.
  struct methodHandlerRegistration {
    std::shared_ptr<MethodHandler> handler;
    std::shared_ptr<const MethodHandlerWithReplyFunc> withReply;
    bool sync = false;
    DeferredMethodHandlerFunc deferred;
  };

  void store(const std::string& methodName, methodHandlerRegistration registration);
  void runMethodCall(const methodHandlerRegistration& registration, const std::string& methodName,
                     const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender);
  void handleMethodCall(const std::shared_ptr<MethodHandler>& handler, const std::string& methodName,
                        const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender);
  void handleMethodCallWithReply(const MethodHandlerWithReplyFunc& handler, const std::string& methodName,
                                 const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender);
  // Runs a deferred handler or the catch-all under the exception boundary. Main thread.
  void handleDeferredCall(const std::function<void(MethodResult)>& handle, const std::string& methodName,
                          const std::shared_ptr<ResponseSender>& responseSender);
  MethodResult resultOf(const std::string& methodName, std::shared_ptr<ResponseSender> responseSender) const;
  // Encodes the result as the call's reply envelope and sends it.
  void sendResult(const std::string& methodName, const Expected<Value>& result,
                  const std::shared_ptr<ResponseSender>& responseSender);
  // Runs body; an exception escaping it is logged with a stack trace, and its description given.
  template <class Body>
  [[nodiscard]] std::optional<std::string> guarded(const std::string& methodName, Body&& body);
  // Answers a call whose handler threw with an error envelope of code "error", unless result has been answered.
  void answerException(MethodResult result, const std::string& what);

  BinaryMessenger& messenger_;
  std::string channelName_;
  std::shared_ptr<const MethodCodec> methodCodec_;
  // The registrations and their lock live in the .cc file, so that the map and
  // lock headers stay out of every plugin file that includes this one.
  struct registry;
  std::unique_ptr<registry> registry_;
};

}  // namespace tarnwick::plugin
