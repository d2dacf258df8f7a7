/*
 * Runs one event stream on top of a method channel of the same name. Control calls arrive through
 * calls_ on the main thread: listen makes an EventSink, hands it to the plugin and keeps it in
 * active_, and cancel silences it again. Events go another way: the sink encodes them and gives
 * them straight to the messenger. The sink's atomic flag joins the two sides, while the pair of
 * handler functions sits behind its own lock.
 */
#include "shell/plugin/event_channel.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"

namespace tarnwick::plugin {

// Goes from true to false and never back; a restarted stream gets a new sink instead.
struct EventSink::activeFlag {
  std::atomic<bool> active = true;
};

EventSink::EventSink(BinaryMessenger& messenger, std::string channelName, std::shared_ptr<const MethodCodec> codec)
    : messenger_(messenger),
      channelName_(std::move(channelName)),
      codec_(std::move(codec)),
      active_(std::make_unique<activeFlag>()) {}

EventSink::~EventSink() = default;

bool EventSink::Active() const {
  return active_->active.load();
}

void EventSink::deactivate() {
  active_->active.store(false);
}

bool EventSink::Success(const Value& event) {
  if (!Active()) return false;
  return send(codec_->EncodeSuccessEnvelope(event), "event");
}

bool EventSink::Error(const std::string& code, const std::string& message, const Value& details) {
  if (!Active()) return false;
  return send(codec_->EncodeErrorEnvelope(code, message, details), "error event");
}

bool EventSink::EndOfStream() {
  // The exchange tests and clears in one step, so of two threads ending the stream at once only
  // one sends the empty message. The flag stays cleared even when that send fails.
  if (!active_->active.exchange(false)) return false;
  return send(Bytes{}, "end of stream");
}

bool EventSink::send(Expected<Bytes> encoded, const char* what) {
  if (!encoded) {
    internal::log::Printf("failed to encode {} on event channel '{}': {}", what, channelName_, encoded.error().Text());
    return false;
  }
  if (tarnwick::Error err = messenger_.Send(channelName_, std::move(*encoded))) {
    internal::log::Printf("failed to send {} on event channel '{}': {}", what, channelName_, err.Text());
    return false;
  }
  return true;
}

struct EventChannel::handlerSlot {
  std::mutex lock;
  streamHandler handler;  // guarded by lock
};

// methodCodec_ is declared before calls_, so it copies the pointer before the parameter is moved
// on; with the two members swapped it would be null.
EventChannel::EventChannel(passkey, BinaryMessenger& messenger, std::string channelName,
                           std::shared_ptr<const MethodCodec> methodCodec)
    : messenger_(messenger),
      methodCodec_(methodCodec),
      calls_(MethodChannel::NewMethodChannel(messenger, std::move(channelName), std::move(methodCodec))),
      handler_(std::make_unique<handlerSlot>()) {}

EventChannel::~EventChannel() = default;

std::shared_ptr<EventChannel> EventChannel::NewEventChannel(BinaryMessenger& messenger, std::string channelName,
                                                            std::shared_ptr<const MethodCodec> methodCodec) {
  auto channel = std::make_shared<EventChannel>(passkey{}, messenger, std::move(channelName), std::move(methodCodec));
  // Held weakly: an event channel its plugin dropped answers as a channel without handlers.
  std::weak_ptr<EventChannel> weak = channel;
  // A strong capture would make a cycle, from channel to calls_ to closure and back, and the
  // channel would never be freed. The locked self keeps it alive until the call returns.
  channel->calls_->HandleDeferred("listen", [weak](const Value& arguments, MethodResult result) {
    if (auto self = weak.lock()) self->listen(arguments, std::move(result));
  });
  channel->calls_->HandleDeferred("cancel", [weak](const Value& arguments, MethodResult result) {
    if (auto self = weak.lock()) self->cancel(arguments, std::move(result));
  });
  return channel;
}

void EventChannel::SetStreamHandler(StreamListenFunc onListen, StreamCancelFunc onCancel) {
  std::lock_guard lock(handler_->lock);
  handler_->handler = {std::move(onListen), std::move(onCancel)};
}

EventChannel::streamHandler EventChannel::currentHandler() {
  std::lock_guard lock(handler_->lock);
  // Returns a copy, so the lock is free while the callbacks run and onListen or onCancel may
  // itself call SetStreamHandler.
  return handler_->handler;
}

namespace {

void answer(MethodResult& result, const tarnwick::Error& err) {
  if (err) {
    result.Error(err.Code().empty() ? "error" : err.Code(), err.Text());
  } else {
    result.Success();
  }
}

}  // namespace

tarnwick::Error EventChannel::cancelActive(const streamHandler& handler, const Value& arguments) {
  internal::assertMainThread();
  if (!active_) return {};
  // Silenced and forgotten before onCancel runs, so the stream is over even when onCancel fails.
  active_->deactivate();
  active_.reset();
  return handler.onCancel ? handler.onCancel(arguments) : tarnwick::Error();
}

void EventChannel::listen(const Value& arguments, MethodResult result) {
  streamHandler handler = currentHandler();
  if (!handler.onListen) {
    result.NotImplemented();
    return;
  }
  // A second listen restarts the stream, as the Dart side expects after a hot restart.
  if (tarnwick::Error err = cancelActive(handler, Value())) {
    internal::log::Printf("failed to cancel the stream on event channel '{}' before listening again: {}", ChannelName(),
                          err.Text());
  }
  auto sink = std::make_shared<EventSink>(messenger_, ChannelName(), methodCodec_);
  tarnwick::Error err = handler.onListen(arguments, sink);
  if (err) {
    // The plugin may have kept the sink although onListen failed; its sends must not reach the
    // Dart side.
    sink->deactivate();
  } else {
    active_ = std::move(sink);
  }
  answer(result, err);
}

void EventChannel::cancel(const Value& arguments, MethodResult result) {
  // Tests the pointer, not the flag: after EndOfStream the sink is still held, so a later cancel
  // still runs onCancel.
  if (!active_) {
    result.Error("error", "No active stream to cancel");
    return;
  }
  answer(result, cancelActive(currentHandler(), arguments));
}

}  // namespace tarnwick::plugin
