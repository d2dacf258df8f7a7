// An event channel: a stream of events to the Dart side on one named channel,
// in the framework's event channel protocol.
//
// The Dart side starts the stream with the method call "listen" and ends it with
// "cancel" (both with optional arguments, in the channel's method codec); each
// is answered with a success envelope of null, or with an error envelope when
// the stream handler fails. Each event goes out as a success envelope, an error
// event as an error envelope, and the end of the stream as an empty message.
//
// Thread rules: NewEventChannel and SetStreamHandler from any thread; the stream
// handler's onListen and onCancel run on the main thread. An EventSink may be
// used from any thread (off the main thread each send blocks until the main loop
// has handed it to the engine) until its stream is cancelled, ended, or
// listened to again; after that its sends are dropped (one already on its way
// may still go out). onCancel must not wait for a thread that is sending on the
// sink: that send waits for the main thread, which is running onCancel.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/errors.h"
#include "shell/plugin/method_channel.h"
#include "shell/plugin/method_codec.h"
#include "shell/plugin/value.h"

namespace tarnwick::plugin {

class EventSink {
 public:
  EventSink(BinaryMessenger& messenger, std::string channelName, std::shared_ptr<const MethodCodec> codec);
  ~EventSink();

  // Each gives false when the event was not sent: the stream is no longer
  // active, or the event could not be encoded or sent (with a line).
  // Null defaults are written nullptr: a default of Value() would make every includer
  // compile the variant's default construction for all the kinds.
  bool Success(const Value& event = nullptr);
  bool Error(const std::string& code, const std::string& message = {}, const Value& details = nullptr);
  // Ends the stream; the sink is inactive afterwards.
  bool EndOfStream();

  bool Active() const;

  // The channel's side of cancel: later sends are dropped.
  void deactivate();

 private:
  bool send(Expected<Bytes> encoded, const char* what);

  BinaryMessenger& messenger_;
  std::string channelName_;
  std::shared_ptr<const MethodCodec> codec_;
  // The atomic flag lives in the .cc file, so that <atomic> stays out of every
  // plugin file that includes this header.
  struct activeFlag;
  std::unique_ptr<activeFlag> active_;
};

// An error gives the "listen" or "cancel" call an error envelope with its text
// and its code ("error" when it has none).
using StreamListenFunc = std::function<tarnwick::Error(const Value& arguments, std::shared_ptr<EventSink> events)>;
using StreamCancelFunc = std::function<tarnwick::Error(const Value& arguments)>;

class EventChannel {
  struct passkey {
    explicit passkey() = default;
  };

 public:
  EventChannel(passkey, BinaryMessenger& messenger, std::string channelName,
               std::shared_ptr<const MethodCodec> methodCodec);
  ~EventChannel();

  // Registers the new channel with the messenger under channelName at once.
  static std::shared_ptr<EventChannel> NewEventChannel(BinaryMessenger& messenger, std::string channelName,
                                                       std::shared_ptr<const MethodCodec> methodCodec);

  // onListen gets a new sink for each "listen"; a "listen" while a stream is
  // active cancels that one first (onCancel with a null Value, not the codec's arguments). onCancel may be
  // null. Null onListen removes the handler: "listen" is then not implemented.
  void SetStreamHandler(StreamListenFunc onListen, StreamCancelFunc onCancel);

  const std::string& ChannelName() const { return calls_->ChannelName(); }

 private:
  struct streamHandler {
    StreamListenFunc onListen;
    StreamCancelFunc onCancel;
  };

  void listen(const Value& arguments, MethodResult result);
  void cancel(const Value& arguments, MethodResult result);
  // Ends the active stream, if any: its sink goes quiet, then onCancel runs. Main thread.
  tarnwick::Error cancelActive(const streamHandler& handler, const Value& arguments);
  streamHandler currentHandler();

  BinaryMessenger& messenger_;
  std::shared_ptr<const MethodCodec> methodCodec_;
  std::shared_ptr<MethodChannel> calls_;
  // The handler and its lock, in the .cc file so that <mutex> stays out of this header.
  struct handlerSlot;
  std::unique_ptr<handlerSlot> handler_;
  // The active stream's sink; only the main thread (listen, cancel) touches it.
  std::shared_ptr<EventSink> active_;
};

}  // namespace tarnwick::plugin
