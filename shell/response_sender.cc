#include "shell/response_sender.h"

#include <utility>

#include "shell/internal/log.h"

namespace tarnwick {

responseSender::responseSender(embedder::FlutterEngine& engine,
                               std::shared_ptr<const embedder::PlatformMessage> message,
                               internal::tasker::Tasker& engineTasker, const std::function<void()>& wakeMainLoop)
    : engine_(engine), message_(std::move(message)), engineTasker_(engineTasker), wakeMainLoop_(wakeMainLoop) {}

responseSender::~responseSender() {
  if (!answered_.exchange(true)) queueReply({});
}

void responseSender::Send(plugin::Bytes binaryReply) {
  if (answered_.exchange(true)) {
    internal::log::Printf("refused a second reply to the message on channel '{}'",
                          internal::log::Foreign(message_->Channel));
    return;
  }
  queueReply(std::move(binaryReply));
}

void responseSender::queueReply(plugin::Bytes binaryReply) {
  if (!message_->ExpectsResponse()) return;
  // The task holds the message until the reply is out; the sender may be gone by then.
  bool queued = engineTasker_.Post([&engine = engine_, message = message_, reply = std::move(binaryReply)] {
    Error err = engine.SendPlatformMessageResponse(message->ResponseHandle, reply);
    if (err) {
      internal::log::Printf("failed sending response for message on channel '{}': {}",
                            internal::log::Foreign(message->Channel), err.Text());
    }
  });
  // Woken after queuing, so the pass this wake-up starts is sure to find the reply.
  if (queued) wakeMainLoop_();
}

}  // namespace tarnwick
