#include "shell/plugin/method_channel.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/internal/log.h"

namespace tarnwick::plugin {
namespace {

class methodHandlerFunc : public MethodHandler {
 public:
  explicit methodHandlerFunc(MethodHandlerFunc f) : f_(std::move(f)) {}
  Expected<Value> HandleMethod(const Value& arguments) override { return f_(arguments); }

 private:
  MethodHandlerFunc f_;
};

std::shared_ptr<MethodHandler> wrap(MethodHandlerFunc f) {
  if (!f) return nullptr;
  return std::make_shared<methodHandlerFunc>(std::move(f));
}

}  // namespace

MethodChannel::MethodChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                             std::shared_ptr<const MethodCodec> methodCodec)
    : messenger_(messenger), channelName_(std::move(channelName)), methodCodec_(std::move(methodCodec)) {}

std::shared_ptr<MethodChannel> MethodChannel::NewMethodChannel(BinaryMessenger& messenger, std::string channelName,
                                                               std::shared_ptr<const MethodCodec> methodCodec) {
  auto channel = std::make_shared<MethodChannel>(passkey{}, messenger, std::move(channelName), std::move(methodCodec));
  // The messenger holds the channel weakly: a channel its plugin dropped is no longer called.
  messenger.SetChannelHandler(
      channel->channelName_,
      [weak = std::weak_ptr<MethodChannel>(channel)](Bytes binaryMessage,
                                                     std::shared_ptr<ResponseSender> responseSender) -> Error {
        auto self = weak.lock();
        if (!self) return Error("the channel has been dropped");
        return self->handleChannelMessage(std::move(binaryMessage), std::move(responseSender));
      });
  return channel;
}

void MethodChannel::store(const std::string& methodName, std::shared_ptr<MethodHandler> handler, bool sync) {
  std::unique_lock lock(methodsLock_);
  if (handler) {
    methods_.insert_or_assign(methodName, methodHandlerRegistration{std::move(handler), sync});
  } else {
    methods_.erase(methodName);
  }
}

void MethodChannel::Handle(const std::string& methodName, std::shared_ptr<MethodHandler> handler) {
  store(methodName, std::move(handler), false);
}

void MethodChannel::HandleSync(const std::string& methodName, std::shared_ptr<MethodHandler> handler) {
  store(methodName, std::move(handler), true);
}

void MethodChannel::HandleFunc(const std::string& methodName, MethodHandlerFunc f) {
  store(methodName, wrap(std::move(f)), false);
}

void MethodChannel::HandleFuncSync(const std::string& methodName, MethodHandlerFunc f) {
  store(methodName, wrap(std::move(f)), true);
}

Error MethodChannel::InvokeMethod(const std::string& name, Value arguments) {
  auto encoded = methodCodec_->EncodeMethodCall(MethodCall{name, std::move(arguments)});
  if (!encoded) return encoded.error().Wrap("failed to encode methodcall");
  if (Error err = messenger_.Send(channelName_, std::move(*encoded))) return err.Wrap("failed to send methodcall");
  return {};
}

Expected<Value> MethodChannel::InvokeMethodWithReply(const std::string& name, Value arguments) {
  auto encoded = methodCodec_->EncodeMethodCall(MethodCall{name, std::move(arguments)});
  if (!encoded) return Fail(encoded.error().Wrap("failed to encode methodcall"));
  auto reply = messenger_.SendWithReply(channelName_, std::move(*encoded));
  if (!reply) return Fail(reply.error().Wrap("failed to send methodcall"));
  // The Dart side answers a method it has no handler for with an empty reply.
  if (reply->empty()) {
    return Fail("no handler on the Dart side for method '" + name + "' on channel '" + channelName_ + "'");
  }
  return methodCodec_->DecodeEnvelope(*reply);
}

Error MethodChannel::handleChannelMessage(Bytes binaryMessage, std::shared_ptr<ResponseSender> responseSender) {
  auto call = methodCodec_->DecodeMethodCall(binaryMessage);
  if (!call) {
    responseSender->Send({});
    return call.error().Wrap("failed to decode incoming message");
  }

  methodHandlerRegistration registration;
  {
    std::shared_lock lock(methodsLock_);
    auto found = methods_.find(call->Method);
    if (found != methods_.end()) registration = found->second;
  }
  if (!registration.handler) {
    internal::log::Printf("no method handler registered for method '{}' on channel '{}'", call->Method, channelName_);
    responseSender->Send({});
    return {};
  }

  if (registration.sync) {
    handleMethodCall(registration.handler, call->Method, call->Arguments, responseSender);
    return {};
  }
  // Each call gets a thread of its own, so a slow handler never delays another; the
  // thread keeps the channel alive until the call has been answered.
  const std::string methodName = call->Method;
  try {
    std::thread([self = shared_from_this(), handler = std::move(registration.handler), call = std::move(*call),
                 responseSender = std::move(responseSender)] {
      self->handleMethodCall(handler, call.Method, call.Arguments, responseSender);
    }).detach();
  } catch (const std::system_error& e) {
    return Error(fmt::format("failed to start a thread for method '{}': {}", methodName, e.what()));
  }
  return {};
}

Bytes MethodChannel::errorReply(const std::string& methodName, const std::string& code,
                                const std::string& message) const {
  auto envelope = methodCodec_->EncodeErrorEnvelope(code, message, Value());
  if (envelope) return std::move(*envelope);
  internal::log::Printf("failed to encode error envelope for method '{}' on channel '{}', error: {}", methodName,
                        channelName_, envelope.error().Text());
  return {};
}

void MethodChannel::handleMethodCall(const std::shared_ptr<MethodHandler>& handler, const std::string& methodName,
                                     const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender) {
  // A handler's exception ends this call with an error reply, never the thread:
  // the main thread and the other calls carry on.
  auto recovered = [&](const std::string& what) {
    internal::log::Printf("recovered from panic while handling call for method '{}' on channel '{}': {}", methodName,
                          channelName_, what);
    internal::log::StackTrace();
    try {
      responseSender->Send(errorReply(methodName, "error", what));
    } catch (...) {
      // The codec threw as well: the sender, once dropped, answers empty.
    }
  };
  try {
    auto result = handler->HandleMethod(methodArgs);
    Bytes reply;
    if (!result) {
      const Error& err = result.error();
      internal::log::Printf("handler for method '{}' on channel '{}' returned an error: {}", methodName, channelName_,
                            err.Text());
      reply = errorReply(methodName, err.Code().empty() ? "error" : err.Code(), err.Text());
    } else {
      auto envelope = methodCodec_->EncodeSuccessEnvelope(*result);
      if (envelope) {
        reply = std::move(*envelope);
      } else {
        internal::log::Printf("failed to encode success envelope for method '{}' on channel '{}', error: {}",
                              methodName, channelName_, envelope.error().Text());
      }
    }
    responseSender->Send(std::move(reply));
  } catch (const std::exception& e) {
    recovered(e.what());
  } catch (...) {
    recovered("unknown exception");
  }
}

}  // namespace tarnwick::plugin
