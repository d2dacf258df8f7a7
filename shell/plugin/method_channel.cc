#include "shell/plugin/method_channel.h"

#include <atomic>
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

void MethodChannel::store(const std::string& methodName, methodHandlerRegistration registration) {
  std::unique_lock lock(methodsLock_);
  if (registration.handler || registration.withReply) {
    methods_.insert_or_assign(methodName, std::move(registration));
  } else {
    methods_.erase(methodName);
  }
}

void MethodChannel::Handle(const std::string& methodName, std::shared_ptr<MethodHandler> handler) {
  store(methodName, {.handler = std::move(handler), .withReply = nullptr, .sync = false});
}

void MethodChannel::HandleSync(const std::string& methodName, std::shared_ptr<MethodHandler> handler) {
  store(methodName, {.handler = std::move(handler), .withReply = nullptr, .sync = true});
}

void MethodChannel::HandleFunc(const std::string& methodName, MethodHandlerFunc f) {
  store(methodName, {.handler = wrap(std::move(f)), .withReply = nullptr, .sync = false});
}

void MethodChannel::HandleFuncSync(const std::string& methodName, MethodHandlerFunc f) {
  store(methodName, {.handler = wrap(std::move(f)), .withReply = nullptr, .sync = true});
}

void MethodChannel::HandleFuncWithReply(const std::string& methodName, MethodHandlerWithReplyFunc f) {
  auto handler = f ? std::make_shared<const MethodHandlerWithReplyFunc>(std::move(f)) : nullptr;
  store(methodName, {.handler = nullptr, .withReply = std::move(handler), .sync = false});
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
  if (!registration.handler && !registration.withReply) {
    internal::log::Printf("no method handler registered for method '{}' on channel '{}'",
                          internal::log::Foreign(call->Method), internal::log::Foreign(channelName_));
    responseSender->Send({});
    return {};
  }

  if (registration.sync) {
    runMethodCall(registration, call->Method, call->Arguments, responseSender);
    return {};
  }
  // Each call gets a thread of its own, so a slow handler never delays another; the
  // thread keeps the channel alive until the call has been answered.
  const std::string methodName = call->Method;
  try {
    std::thread([self = shared_from_this(), registration = std::move(registration), call = std::move(*call),
                 responseSender = std::move(responseSender)] {
      self->runMethodCall(registration, call.Method, call.Arguments, responseSender);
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
  internal::log::Printf("failed to encode error envelope for method '{}' on channel '{}', error: {}",
                        internal::log::Foreign(methodName), internal::log::Foreign(channelName_),
                        envelope.error().Text());
  return {};
}

template <class Body>
std::optional<std::string> MethodChannel::guarded(const std::string& methodName, Body&& body) {
  // A handler's exception ends its call, never the thread: the main thread and
  // the other calls carry on.
  std::string what;
  try {
    body();
    return std::nullopt;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  internal::log::Printf("recovered from panic while handling call for method '{}' on channel '{}': {}",
                        internal::log::Foreign(methodName), internal::log::Foreign(channelName_), what);
  internal::log::StackTrace();
  return what;
}

void MethodChannel::answerException(const std::string& methodName, const std::string& what,
                                    ResponseSender& responseSender) {
  try {
    responseSender.Send(errorReply(methodName, "error", what));
  } catch (...) {
    // The codec threw as well: the sender, once dropped, answers empty.
  }
}

void MethodChannel::runMethodCall(const methodHandlerRegistration& registration, const std::string& methodName,
                                  const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender) {
  if (registration.handler) {
    handleMethodCall(registration.handler, methodName, methodArgs, responseSender);
  } else {
    handleMethodCallWithReply(*registration.withReply, methodName, methodArgs, responseSender);
  }
}

void MethodChannel::handleMethodCall(const std::shared_ptr<MethodHandler>& handler, const std::string& methodName,
                                     const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender) {
  if (auto what = guarded(methodName,
                          [&] { sendResult(methodName, handler->HandleMethod(methodArgs), *responseSender); })) {
    answerException(methodName, *what, *responseSender);
  }
}

void MethodChannel::handleMethodCallWithReply(const MethodHandlerWithReplyFunc& handler, const std::string& methodName,
                                              const Value& methodArgs,
                                              const std::shared_ptr<ResponseSender>& responseSender) {
  // The reply may be kept and called from another thread: it holds what it needs.
  // Only its first use answers, so a handler that answers twice makes no second reply.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const MethodReply reply = [self = shared_from_this(), methodName, responseSender, answered](Expected<Value> result) {
    if (answered->exchange(true)) return;
    if (auto what = self->guarded(methodName, [&] { self->sendResult(methodName, result, *responseSender); })) {
      self->answerException(methodName, *what, *responseSender);
    }
  };
  if (auto what = guarded(methodName, [&] { handler(methodArgs, reply); })) {
    if (!answered->exchange(true)) answerException(methodName, *what, *responseSender);
    return;
  }
  if (!answered->exchange(true)) responseSender->Send({});
}

void MethodChannel::sendResult(const std::string& methodName, const Expected<Value>& result,
                               ResponseSender& responseSender) {
  Bytes reply;
  if (!result) {
    const Error& err = result.error();
    internal::log::Printf("handler for method '{}' on channel '{}' returned an error: {}",
                          internal::log::Foreign(methodName), internal::log::Foreign(channelName_), err.Text());
    reply = errorReply(methodName, err.Code().empty() ? "error" : err.Code(), err.Text());
  } else {
    auto envelope = methodCodec_->EncodeSuccessEnvelope(*result);
    if (envelope) {
      reply = std::move(*envelope);
    } else {
      internal::log::Printf("failed to encode success envelope for method '{}' on channel '{}', error: {}",
                            internal::log::Foreign(methodName), internal::log::Foreign(channelName_),
                            envelope.error().Text());
    }
  }
  responseSender.Send(std::move(reply));
}

}  // namespace tarnwick::plugin
