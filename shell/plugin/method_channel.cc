/*
 * Dispatches method calls arriving from the Dart side to registered handlers and sends calls the
 * other way, with a MethodCodec translating between bytes and values. An incoming message is
 * decoded on the main thread, matched by method name under a shared lock, then run there or on a
 * pool thread, depending on how its handler was registered. Handlers run inside an exception
 * boundary that turns a throw into an error answer. Outgoing calls are encoded on the calling
 * thread and handed to the messenger. Registrations may change while calls run, because a call
 * works on its own copy.
 */
#include "shell/plugin/method_channel.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/internal/threadpool.h"

namespace tarnwick::plugin {
namespace {

// Lets a plain function stand where a MethodHandler is expected. One instance serves all calls of
// its method, so a function registered without the Sync form can be entered by several threads at
// once.
class methodHandlerFunc : public MethodHandler {
 public:
  explicit methodHandlerFunc(MethodHandlerFunc f) : f_(std::move(f)) {}
  Expected<Value> HandleMethod(const Value& arguments) override { return f_(arguments); }

 private:
  MethodHandlerFunc f_;
};

// A null function has to become a null handler, since store reads that as a removal. Wrapped as it
// is, it would count as registered and throw std::bad_function_call when called.
std::shared_ptr<MethodHandler> wrap(MethodHandlerFunc f) {
  if (!f) return nullptr;
  return std::make_shared<methodHandlerFunc>(std::move(f));
}

// Sorts an answer into the three kinds of MethodResponse. A failed send and an undecodable reply
// both become Error, as does an error envelope, but only the envelope brings Details. The empty
// reply is tested before decoding because it is no envelope; it leaves the default kind,
// NotImplemented.
MethodResponse decodeResponse(const MethodCodec& codec, const Expected<Bytes>& answer) {
  MethodResponse response;
  if (!answer) {
    response.Type = MethodResponse::Kind::Error;
    response.Failure = answer.error().Wrap("failed to send methodcall");
    return response;
  }
  // The Dart side answers a method it has no handler for with an empty reply.
  if (answer->empty()) return response;
  auto decoded = codec.DecodeEnvelope(*answer);
  if (!decoded) {
    response.Type = MethodResponse::Kind::Error;
    response.Failure = decoded.error();
  } else if (decoded->Failure) {
    response.Type = MethodResponse::Kind::Error;
    response.Failure = std::move(decoded->Failure);
    response.Details = std::move(decoded->Details);
  } else {
    response.Type = MethodResponse::Kind::Success;
    response.Result = std::move(decoded->Result);
  }
  return response;
}

}  // namespace

// The lock guards both methods and catchAll: dispatch reads them under a shared lock, registration
// changes them under an exclusive one.
struct MethodChannel::registry {
  std::unordered_map<std::string, methodHandlerRegistration> methods;
  MethodCallHandlerFunc catchAll;
  std::shared_mutex lock;
};

// The messenger is kept by reference, so it must outlive the channel.
MethodChannel::MethodChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                             std::shared_ptr<const MethodCodec> methodCodec)
    : messenger_(messenger),
      channelName_(std::move(channelName)),
      methodCodec_(std::move(methodCodec)),
      registry_(std::make_unique<registry>()) {}

// Defined here because destroying the unique_ptr needs the complete registry type, which the
// header only declares.
MethodChannel::~MethodChannel() = default;

// The channel is reachable before it has a handler: a call dispatched between this and the first
// registration is answered empty. The caller must keep the returned pointer, as the messenger's
// weak one does not keep the channel alive.
std::shared_ptr<MethodChannel> MethodChannel::NewMethodChannel(BinaryMessenger& messenger, std::string channelName,
                                                               std::shared_ptr<const MethodCodec> methodCodec) {
  auto channel = std::make_shared<MethodChannel>(passkey{}, messenger, std::move(channelName), std::move(methodCodec));
  // The messenger holds the channel weakly: a channel its plugin dropped is no longer called.
  messenger.SetChannelHandler(channel->channelName_,
                              [weak = std::weak_ptr<MethodChannel>(channel)](
                                  Bytes binaryMessage, std::shared_ptr<ResponseSender> responseSender) -> Error {
                                // The strong pointer lasts for the whole dispatch, so a handler on
                                // the main thread may drop the plugin's last reference without
                                // destroying the channel under itself.
                                auto self = weak.lock();
                                if (!self) return Error("the channel has been dropped");
                                return self->handleChannelMessage(std::move(binaryMessage), std::move(responseSender));
                              });
  return channel;
}

// All per-method registrations pass through here. A later one replaces an earlier one of the same
// name, while calls already dispatched finish with the copy they took.
void MethodChannel::store(const std::string& methodName, methodHandlerRegistration registration) {
  std::unique_lock lock(registry_->lock);
  if (registration.handler || registration.withReply || registration.deferred) {
    registry_->methods.insert_or_assign(methodName, std::move(registration));
  } else {
    // Erasing matters, rather than storing an empty entry: dispatch consults the catch-all only
    // when the name is not found, so an empty entry would hide it.
    registry_->methods.erase(methodName);
  }
}

void MethodChannel::Handle(const std::string& methodName, std::shared_ptr<MethodHandler> handler) {
  store(methodName, {.handler = std::move(handler), .withReply = nullptr, .sync = false, .deferred = nullptr});
}

void MethodChannel::HandleSync(const std::string& methodName, std::shared_ptr<MethodHandler> handler) {
  store(methodName, {.handler = std::move(handler), .withReply = nullptr, .sync = true, .deferred = nullptr});
}

void MethodChannel::HandleFunc(const std::string& methodName, MethodHandlerFunc f) {
  store(methodName, {.handler = wrap(std::move(f)), .withReply = nullptr, .sync = false, .deferred = nullptr});
}

void MethodChannel::HandleFuncSync(const std::string& methodName, MethodHandlerFunc f) {
  store(methodName, {.handler = wrap(std::move(f)), .withReply = nullptr, .sync = true, .deferred = nullptr});
}

void MethodChannel::HandleFuncWithReply(const std::string& methodName, MethodHandlerWithReplyFunc f) {
  // Held by shared_ptr so that copying the registration for a call copies a pointer and not the
  // function with its captures. Concurrent calls therefore share one function object.
  auto handler = f ? std::make_shared<const MethodHandlerWithReplyFunc>(std::move(f)) : nullptr;
  store(methodName, {.handler = nullptr, .withReply = std::move(handler), .sync = false, .deferred = nullptr});
}

void MethodChannel::HandleDeferred(const std::string& methodName, DeferredMethodHandlerFunc f) {
  // The function is stored by value and copied for each dispatch. State that must last from one
  // call to the next belongs behind a pointer or reference, not in a by-value capture.
  store(methodName, {.handler = nullptr, .withReply = nullptr, .sync = true, .deferred = std::move(f)});
}

void MethodChannel::SetMethodCallHandler(MethodCallHandlerFunc f) {
  std::unique_lock lock(registry_->lock);
  registry_->catchAll = std::move(f);
}

Error MethodChannel::InvokeMethod(const std::string& name, Value arguments) {
  auto encoded = methodCodec_->EncodeMethodCall(MethodCall{name, std::move(arguments)});
  if (!encoded) return encoded.error().Wrap("failed to encode methodcall");
  // An Error tests true when it holds a failure. Success here means only that the messenger took
  // the message; whatever Dart answers is not seen.
  if (Error err = messenger_.Send(channelName_, std::move(*encoded))) return err.Wrap("failed to send methodcall");
  return {};
}

Error MethodChannel::InvokeMethod(const std::string& name, Value arguments, MethodResponseFunc onResponse) {
  auto encoded = methodCodec_->EncodeMethodCall(MethodCall{name, std::move(arguments)});
  if (!encoded) return encoded.error().Wrap("failed to encode methodcall");
  // A failure to send is not returned but arrives in the callback as an answer without bytes. The
  // callback holds the codec and not the channel, so a response can still be decoded after the
  // channel is gone. With a null onResponse the answer is discarded undecoded.
  messenger_.Send(channelName_, std::move(*encoded),
                  [codec = methodCodec_, onResponse = std::move(onResponse)](Expected<Bytes> answer) {
                    if (onResponse) onResponse(decodeResponse(*codec, answer));
                  });
  return {};
}

Expected<Value> MethodChannel::InvokeMethodWithReply(const std::string& name, Value arguments) {
  Value unread;
  return InvokeMethodWithReply(name, std::move(arguments), unread);
}

Expected<Value> MethodChannel::InvokeMethodWithReply(const std::string& name, Value arguments, Value& errorDetails) {
  // Cleared before anything can fail, so that a caller who reuses the variable never reads the
  // details of an earlier call.
  errorDetails = Value();
  auto encoded = methodCodec_->EncodeMethodCall(MethodCall{name, std::move(arguments)});
  if (!encoded) return Fail(encoded.error().Wrap("failed to encode methodcall"));
  auto reply = messenger_.SendWithReply(channelName_, std::move(*encoded));
  if (!reply) return Fail(reply.error().Wrap("failed to send methodcall"));
  // The Dart side answers a method it has no handler for with an empty reply.
  if (reply->empty()) {
    return Fail("no handler on the Dart side for method '" + name + "' on channel '" + channelName_ + "'");
  }
  auto envelope = methodCodec_->DecodeEnvelope(*reply);
  if (!envelope) return Fail(envelope.error());
  if (envelope->Failure) {
    errorDetails = std::move(envelope->Details);
    return Fail(std::move(envelope->Failure));
  }
  return std::move(envelope->Result);
}

Error MethodChannel::handleChannelMessage(Bytes binaryMessage, std::shared_ptr<ResponseSender> responseSender) {
  internal::assertMainThread();
  auto call = methodCodec_->DecodeMethodCall(binaryMessage);
  if (!call) {
    // The Dart side is answered before the error goes back to the messenger, so an undecodable
    // call does not leave it waiting.
    responseSender->Send({});
    return call.error().Wrap("failed to decode incoming message");
  }

  methodHandlerRegistration registration;
  MethodCallHandlerFunc catchAll;
  {
    // The registration is copied out and the lock released before any handler runs. A handler may
    // then register or remove methods on this same channel; with the shared lock still held, store
    // would wait for its own thread.
    std::shared_lock lock(registry_->lock);
    auto found = registry_->methods.find(call->Method);
    if (found != registry_->methods.end()) {
      registration = found->second;
    } else {
      catchAll = registry_->catchAll;
    }
  }
  if (registration.deferred) {
    // The reference captures are sound because handleDeferredCall runs the lambda before it
    // returns. The arguments live only as long as this dispatch, so a handler that answers later
    // must copy what it still needs from them.
    handleDeferredCall([&](MethodResult result) { registration.deferred(call->Arguments, std::move(result)); },
                       call->Method, responseSender);
    return {};
  }
  if (catchAll) {
    handleDeferredCall([&](MethodResult result) { catchAll(*call, std::move(result)); }, call->Method, responseSender);
    return {};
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
  // Each call gets a thread to itself from the pool, so a slow handler never delays
  // another; the call keeps the channel alive until it has been answered.
  const std::string methodName = call->Method;
  // Only read if the call outlives the run: kept cheap, and made fit for a line only then.
  std::string what = "the handler of method '" + methodName + "' on channel '" + channelName_ + "'";
  // The call moves into the task, which is why methodName was copied beforehand: the error below
  // still needs it.
  Error started = internal::threadpool::Handlers().Run(
      [self = shared_from_this(), registration = std::move(registration), call = std::move(*call),
       responseSender = std::move(responseSender)] {
        self->runMethodCall(registration, call.Method, call.Arguments, responseSender);
      },
      std::move(what));
  if (started) return Error(fmt::format("failed to start a thread for method '{}': {}", methodName, started.Text()));
  return {};
}

MethodResult MethodChannel::resultOf(const std::string& methodName,
                                     std::shared_ptr<ResponseSender> responseSender) const {
  return MethodResult(std::move(responseSender), methodCodec_, channelName_, methodName);
}

// Gives nothing when body finishes, otherwise the exception's text. The text is copied inside the
// catch because the exception may be destroyed when that block ends. Answering is left to the
// caller, which knows whether an answer has gone out.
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

void MethodChannel::answerException(MethodResult result, const std::string& what) {
  try {
    result.answerAfterException(what);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the exception that led here is logged already
    // The codec threw as well: the sender, once dropped, answers empty.
  }
}

void MethodChannel::runMethodCall(const methodHandlerRegistration& registration, const std::string& methodName,
                                  const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender) {
  if (registration.handler) {
    handleMethodCall(registration.handler, methodName, methodArgs, responseSender);
  } else {
    // Dereferenced without a test: dispatch has already turned away registrations with neither
    // handler nor withReply.
    handleMethodCallWithReply(*registration.withReply, methodName, methodArgs, responseSender);
  }
}

void MethodChannel::handleMethodCall(const std::shared_ptr<MethodHandler>& handler, const std::string& methodName,
                                     const Value& methodArgs, const std::shared_ptr<ResponseSender>& responseSender) {
  // Encoding and sending happen inside the guard too, so a codec that throws on the result is
  // handled like a handler that throws.
  if (auto what =
          guarded(methodName, [&] { sendResult(methodName, handler->HandleMethod(methodArgs), responseSender); })) {
    answerException(resultOf(methodName, responseSender), *what);
  }
}

void MethodChannel::handleMethodCallWithReply(const MethodHandlerWithReplyFunc& handler, const std::string& methodName,
                                              const Value& methodArgs,
                                              const std::shared_ptr<ResponseSender>& responseSender) {
  // The reply may be kept and called from another thread: it holds what it needs.
  // Only its first use answers, so a handler that answers twice makes no second reply.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The first exchange sees false and wins the right to answer. This needs a guard of its own:
  // answered is already true here, so if sendResult threw into the outer guard, no error envelope
  // would follow.
  const MethodReply reply = [self = shared_from_this(), methodName, responseSender, answered](Expected<Value> result) {
    if (answered->exchange(true)) return;
    if (auto what = self->guarded(methodName, [&] { self->sendResult(methodName, result, responseSender); })) {
      self->answerException(self->resultOf(methodName, responseSender), *what);
    }
  };
  if (auto what = guarded(methodName, [&] { handler(methodArgs, reply); })) {
    // A handler that calls reply and then throws is only logged, because exchange gives true here
    // and the first answer stands.
    if (!answered->exchange(true)) answerException(resultOf(methodName, responseSender), *what);
    return;
  }
  // Returning settles the call. If reply was kept but not yet used, the empty answer goes out now
  // and a later use of it does nothing, so another thread must answer before the handler returns.
  if (!answered->exchange(true)) responseSender->Send({});
}

void MethodChannel::sendResult(const std::string& methodName, const Expected<Value>& result,
                               const std::shared_ptr<ResponseSender>& responseSender) {
  MethodResult answer = resultOf(methodName, responseSender);
  if (result) {
    answer.Success(*result);
    return;
  }
  const Error& err = result.error();
  internal::log::Printf("handler for method '{}' on channel '{}' returned an error: {}",
                        internal::log::Foreign(methodName), internal::log::Foreign(channelName_), err.Text());
  // An error with the text "disk full" and no code goes out with code "error" and message "disk
  // full"; one that has a code keeps it.
  answer.Error(err.Code().empty() ? "error" : err.Code(), err.Text());
}

void MethodChannel::handleDeferredCall(const std::function<void(MethodResult)>& handle, const std::string& methodName,
                                       const std::shared_ptr<ResponseSender>& responseSender) {
  internal::assertMainThread();
  MethodResult result = resultOf(methodName, responseSender);
  // The handler gets a copy, and result stays here so that the exception path can answer through
  // the same MethodResult.
  if (auto what = guarded(methodName, [&] { handle(result); })) answerException(result, *what);
}

}  // namespace tarnwick::plugin
