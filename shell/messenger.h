// The messenger: routes platform messages between the engine and the channel
// handlers of the shell and its plugins, as raw bytes on named channels.
//
// Thread rules: handlePlatformMessage runs on the main thread (the engine calls
// it from inside a task). SetChannelHandler and Send may be called from any
// thread; Send off the main thread blocks until the main loop has handed the
// message to the engine. SendWithReply is for other threads only: on the main
// thread it fails at once, since that thread's loop is what delivers the reply.
// Send with a callback blocks nobody: off the main thread the send is queued,
// and the callback always runs from the queue, after the engine's callback.
// Once the main loop has ended nobody waits: Send and SendWithReply give the
// engine's "engine not running" error at once, and a Send with a callback is dropped.
// Every engine call happens on the main thread: off it, sends and replies are
// queued on EngineTasker(), which the main loop drains once per pass.
//
// Every message answered once: each message the engine hands over with a
// response handle gets exactly one reply, never sent from inside the engine's
// callback. Its handler gets a one-shot sender (shell/response_sender.h) that
// refuses a second reply and answers empty when dropped unanswered. A message
// on a channel without a handler, one its handler fails on, and one the engine
// binding could not take are answered empty; the engine record answers empty
// whatever is still unanswered before the engine shuts down.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "shell/embedder/embedder.h"
#include "shell/internal/tasker.h"
#include "shell/plugin/binary_messenger.h"
#include "shell/plugin/errors.h"

namespace tarnwick {

class Messenger : public plugin::BinaryMessenger {
 public:
  // wakeMainLoop ends the main loop's wait for window events; any thread calls it.
  // The shell's postEmptyEvent unless a test watches the wake-ups itself.
  explicit Messenger(embedder::FlutterEngine& engine, std::function<void()> wakeMainLoop = {});

  [[nodiscard]] Error Send(const std::string& channel, plugin::Bytes binaryMessage) override;
  void Send(const std::string& channel, plugin::Bytes binaryMessage, plugin::BinaryReplyFunc onReply) override;
  [[nodiscard]] Expected<plugin::Bytes> SendWithReply(const std::string& channel, plugin::Bytes binaryMessage) override;
  void SetChannelHandler(const std::string& channel, plugin::ChannelHandlerFunc channelHandler) override;

  // Gives the message to its channel's handler with a one-shot reply sender; its
  // bytes move to the handler, the sender keeps the rest. Main thread.
  void handlePlatformMessage(std::shared_ptr<embedder::PlatformMessage> message);
  // Answers empty a message the engine binding could not take (its payload is not
  // given), through the reply queue like every reply. Main thread.
  void refusePlatformMessage(std::shared_ptr<const embedder::PlatformMessage> message);

  // The queue of sends and replies waiting for the main thread; drained by the main loop.
  internal::tasker::Tasker& EngineTasker() { return engineTasker_; }

 private:
  bool onMainThread() const;
  // Runs f on the main thread: at once when already there; otherwise queues it,
  // wakes the main loop and waits until it has run. False, with f not run, once
  // the main loop has ended.
  bool runOnMainThread(std::function<void()> f);

  embedder::FlutterEngine& engine_;
  std::function<void()> wakeMainLoop_;
  std::unordered_map<std::string, plugin::ChannelHandlerFunc> channels_;
  std::shared_mutex channelsLock_;
  internal::tasker::Tasker engineTasker_;
};

}  // namespace tarnwick
