// A method channel: typed method calls on one named platform channel.
//
// Thread rules: NewMethodChannel, Handle*, InvokeMethod and InvokeMethodWithReply
// may be called from any thread (InvokeMethodWithReply not from the main thread).
// Handlers registered with HandleSync / HandleFuncSync run on the main thread
// inside the dispatch; those registered with Handle / HandleFunc run each call on
// a thread of its own and must guard any state they share with the main thread.
//
// Every call is answered once: with the handler's result or its error envelope;
// with an error envelope of code "error" when the handler throws; and empty when
// the call cannot be decoded, names no registered method or its reply cannot be
// encoded (the Dart side then sees a method that is not implemented).
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "shell/internal/errors.h"
#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/method_codec.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

class MethodHandler {
 public:
  virtual ~MethodHandler() = default;
  // An error becomes an error reply; its code is error.Code(), or "error" when it has none.
  [[nodiscard]] virtual Expected<Value> HandleMethod(const Value& arguments) = 0;
};

using MethodHandlerFunc = std::function<Expected<Value>(const Value& arguments)>;

class MethodChannel : public std::enable_shared_from_this<MethodChannel> {
  // Only NewMethodChannel can make one: the channel must be shared before it registers itself.
  struct passkey {
    explicit passkey() = default;
  };

 public:
  MethodChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                std::shared_ptr<const MethodCodec> methodCodec);

  // Registers the new channel with the messenger under channelName at once.
  static std::shared_ptr<MethodChannel> NewMethodChannel(BinaryMessenger& messenger, std::string channelName,
                                                         std::shared_ptr<const MethodCodec> methodCodec);

  void Handle(const std::string& methodName, std::shared_ptr<MethodHandler> handler);
  void HandleSync(const std::string& methodName, std::shared_ptr<MethodHandler> handler);
  void HandleFunc(const std::string& methodName, MethodHandlerFunc f);
  void HandleFuncSync(const std::string& methodName, MethodHandlerFunc f);

  // Calls a method on the Dart side without waiting for its answer.
  [[nodiscard]] Error InvokeMethod(const std::string& name, Value arguments);
  // Calls a method on the Dart side and gives its decoded answer (an error envelope as an Error with its code).
  [[nodiscard]] Expected<Value> InvokeMethodWithReply(const std::string& name, Value arguments);

  const std::string& ChannelName() const { return channelName_; }

  // The messenger's channel handler of this channel; public for tests.
  [[nodiscard]] Error handleChannelMessage(Bytes binaryMessage, std::shared_ptr<ResponseSender> responseSender);

 private:
  struct methodHandlerRegistration {
    std::shared_ptr<MethodHandler> handler;
    bool sync = false;
  };

  void store(const std::string& methodName, std::shared_ptr<MethodHandler> handler, bool sync);
  void handleMethodCall(const std::shared_ptr<MethodHandler>& handler, const std::string& methodName,
                        const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender);
  // The error envelope of a call, or an empty reply (and a line) when it cannot be encoded.
  Bytes errorReply(const std::string& methodName, const std::string& code, const std::string& message) const;

  BinaryMessenger& messenger_;
  std::string channelName_;
  std::shared_ptr<const MethodCodec> methodCodec_;
  std::unordered_map<std::string, methodHandlerRegistration> methods_;
  std::shared_mutex methodsLock_;
};

}  // namespace tarnwick::plugin
