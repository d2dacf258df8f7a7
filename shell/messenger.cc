#include "shell/messenger.h"

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/internal/log.h"
#include "shell/internal/main_thread.h"
#include "shell/loop/event_loop.h"
#include "shell/response_sender.h"

namespace tarnwick {
namespace {

// Holds the first answer to an outgoing message and wakes its waiting sender.
class replyWaiter {
 public:
  void Deliver(Expected<plugin::Bytes> reply) {
    if (delivered_.exchange(true)) return;
    promise_.set_value(std::move(reply));
  }
  Expected<plugin::Bytes> Wait() { return future_.get(); }

 private:
  std::atomic<bool> delivered_ = false;
  std::promise<Expected<plugin::Bytes>> promise_;
  std::future<Expected<plugin::Bytes>> future_ = promise_.get_future();
};

}  // namespace

Messenger::Messenger(embedder::FlutterEngine& engine, std::function<void()> wakeMainLoop)
    : engine_(engine), wakeMainLoop_(wakeMainLoop ? std::move(wakeMainLoop) : std::function<void()>(postEmptyEvent)) {}

bool Messenger::onMainThread() const {
  // The callback is wired before the engine runs; until then only the main thread exists.
  return !engine_.TaskRunnerRunOnCurrentThread || engine_.TaskRunnerRunOnCurrentThread();
}

bool Messenger::runOnMainThread(std::function<void()> f) {
  return engineTasker_.Run(std::move(f), onMainThread(), wakeMainLoop_);
}

Error Messenger::Send(const std::string& channel, plugin::Bytes binaryMessage) {
  embedder::PlatformMessage message{.Channel = channel, .Message = std::move(binaryMessage), .ResponseHandle = 0};
  if (onMainThread()) return engine_.SendPlatformMessage(message);
  Error result;
  // Refused by a main loop that has ended: the engine has shut down, and says so as it would itself.
  if (!runOnMainThread([&] { result = engine_.SendPlatformMessage(message); })) {
    return embedder::AsError(embedder::ResultEngineNotRunning, "engine.SendPlatformMessage()");
  }
  return result;
}

void Messenger::Send(const std::string& channel, plugin::Bytes binaryMessage, plugin::BinaryReplyFunc onReply) {
  // The answer is queued for the main loop, so the callback never runs inside the
  // engine's callback or inside this call, and may itself send and answer freely.
  auto deliver = [this, onReply = std::move(onReply)](Expected<plugin::Bytes> reply) mutable {
    if (!onReply) return;
    if (engineTasker_.Post(
            [onReply = std::move(onReply), reply = std::move(reply)]() mutable { onReply(std::move(reply)); })) {
      wakeMainLoop_();
    }
  };
  auto send = [this, channel, binaryMessage = std::move(binaryMessage), deliver = std::move(deliver)]() mutable {
    DropError(engine_.SendPlatformMessageWithReply(channel, binaryMessage, std::move(deliver)),
              "a refused send hands the same error to deliver, which answers onReply");
  };
  if (onMainThread()) {
    send();
  } else if (engineTasker_.Post(std::move(send))) {
    wakeMainLoop_();
  }
}

Expected<plugin::Bytes> Messenger::SendWithReply(const std::string& channel, plugin::Bytes binaryMessage) {
  if (onMainThread()) {
    return Fail("SendWithReply on channel '" + channel +
                "' called on the main thread, which must stay free to deliver the reply");
  }
  auto waiter = std::make_shared<replyWaiter>();
  const bool ran = runOnMainThread([&] {
    Error err = engine_.SendPlatformMessageWithReply(
        channel, binaryMessage, [waiter](Expected<std::vector<uint8_t>> reply) { waiter->Deliver(std::move(reply)); });
    if (err) waiter->Deliver(std::unexpected(std::move(err)));
  });
  if (!ran) return Fail(embedder::AsError(embedder::ResultEngineNotRunning, "engine.SendPlatformMessageWithReply()"));
  return waiter->Wait();
}

void Messenger::SetChannelHandler(const std::string& channel, plugin::ChannelHandlerFunc channelHandler) {
  std::unique_lock lock(channelsLock_);
  if (channelHandler) {
    channels_.insert_or_assign(channel, std::move(channelHandler));
  } else {
    channels_.erase(channel);
  }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the message is handed over; the sender keeps it
void Messenger::handlePlatformMessage(std::shared_ptr<embedder::PlatformMessage> message) {
  internal::assertMainThread();
  plugin::ChannelHandlerFunc handler;
  {
    // Copied out, so a handler may register or remove channels while it runs.
    std::shared_lock lock(channelsLock_);
    auto found = channels_.find(message->Channel);
    if (found != channels_.end()) handler = found->second;
  }
  auto sender = std::make_shared<responseSender>(engine_, message, engineTasker_, wakeMainLoop_);
  if (!handler) {
    internal::log::Printf("no handler found for channel {}", internal::log::Foreign(message->Channel));
    // The Dart side turns the empty answer into the MissingPluginException it can catch.
    sender->Send({});
    return;
  }
  // A handler that fails has normally dropped its sender, which then answers empty;
  // one that kept it answers when it is done. The sender needs only the channel and
  // the handle, so the bytes move on uncopied.
  plugin::Bytes bytes = std::move(message->Message);
  Error err = handler(std::move(bytes), std::move(sender));
  if (err) {
    internal::log::Printf("handling message on channel {} failed: {}", internal::log::Foreign(message->Channel),
                          err.Text());
  }
}

void Messenger::refusePlatformMessage(std::shared_ptr<const embedder::PlatformMessage> message) {
  internal::assertMainThread();
  responseSender(engine_, std::move(message), engineTasker_, wakeMainLoop_).Send({});
}

}  // namespace tarnwick
