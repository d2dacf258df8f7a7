// The one-shot answer to one incoming platform message.
//
// The engine keeps every response handle it hands over, and the Dart caller
// awaits its future, until the message is answered; a handle answered twice is
// one the engine has already freed. So the sender answers exactly once: a
// second Send is refused with a line, and a sender whose last reference goes
// without a Send answers empty, which the Dart side reads as "not handled".
// A message that expects no answer (response handle 0) never reaches the engine.
//
// Thread rules: Send and the destructor may run on any thread, Send also
// concurrently from several. Neither calls the engine: the reply is queued on
// the messenger's tasker and goes out when the main loop drains it, so no reply
// is ever sent from inside the engine's platform-message callback and nobody
// waits for one. Once the tasker is closed (the main loop has ended), replies
// are dropped: the engine record answered what was left before it shut down.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "shell/embedder/embedder.h"
#include "shell/internal/tasker.h"
#include "shell/plugin/binary_messenger.h"

namespace tarnwick {

class responseSender : public plugin::ResponseSender {
 public:
  // engine, engineTasker and wakeMainLoop are the messenger's and outlive every
  // sender (the messenger lives for the run); the message is shared until the
  // reply has reached the engine.
  responseSender(embedder::FlutterEngine& engine, std::shared_ptr<const embedder::PlatformMessage> message,
                 internal::tasker::Tasker& engineTasker, const std::function<void()>& wakeMainLoop);
  responseSender(const responseSender&) = delete;
  responseSender& operator=(const responseSender&) = delete;
  // Answers empty when Send never ran.
  ~responseSender() override;

  void Send(plugin::Bytes binaryReply) override;

 private:
  void queueReply(plugin::Bytes binaryReply);

  embedder::FlutterEngine& engine_;
  std::shared_ptr<const embedder::PlatformMessage> message_;
  internal::tasker::Tasker& engineTasker_;
  const std::function<void()>& wakeMainLoop_;
  std::atomic<bool> answered_ = false;
};

}  // namespace tarnwick
