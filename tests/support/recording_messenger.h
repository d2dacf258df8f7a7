// The messenger of the unit tests and fuzz targets: it keeps the channel handlers
// that the code under test registers, hands them messages the way the engine's
// platform messages arrive, records what each was answered, and records every
// message sent the other way with the kind of answer it asked for. Sends succeed,
// are refused, or are answered as the test scripts them.
//
// Thread rules: every member may be called from any thread. Deliver runs the
// handler on the calling thread, which stands for the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/plugin/binary_messenger.h"

namespace tarnwick::support {

inline constexpr std::chrono::milliseconds DefaultWait = std::chrono::seconds(10);

// The answers one message got, as its reply sender saw them, and whether every
// holder of the sender has let go of it (a handler on a thread of its own holds it
// until that call is over).
class ReplyRecord {
 public:
  struct Reply {
    plugin::Bytes bytes;
    std::thread::id thread;
    uint64_t order;  // from nextCallOrder, at the reply
  };

  std::vector<Reply> Replies() const;
  // Each reply's bytes as text, in order.
  std::vector<std::string> Texts() const;
  // The thread of the first reply; a default id while there is none.
  std::thread::id ReplyThread() const;
  size_t ReplyCount() const;

  // False when the time ran out first.
  [[nodiscard]] bool WaitReply(std::chrono::milliseconds timeout = DefaultWait) const;
  [[nodiscard]] bool WaitReleased(std::chrono::milliseconds timeout = DefaultWait) const;

 private:
  friend class RecordingSender;
  void add(plugin::Bytes bytes);
  void release();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Reply> replies_;
  bool released_ = false;
};

// A reply sender that writes every reply into its record, a second one included
// (the code under test must not send it, and a test can see that it did).
class RecordingSender : public plugin::ResponseSender {
 public:
  RecordingSender() = default;
  ~RecordingSender() override;
  void Send(plugin::Bytes binaryReply) override;

  const std::shared_ptr<ReplyRecord>& Record() const { return record_; }

 private:
  std::shared_ptr<ReplyRecord> record_ = std::make_shared<ReplyRecord>();
};

// How a send asked for the Dart side's answer.
enum class ReplyAsked { None, Callback, Blocking };

struct SentMessage {
  std::string channel;
  plugin::Bytes message;
  ReplyAsked reply = ReplyAsked::None;
  uint64_t order = 0;  // from nextCallOrder, at the send

  std::string Text() const { return std::string(message.begin(), message.end()); }
};

class RecordingMessenger : public plugin::BinaryMessenger {
 public:
  // Recorded, refused or succeeds.
  [[nodiscard]] Error Send(const std::string& channel, plugin::Bytes binaryMessage) override;
  // Recorded; onReply is held, never run here, until the test takes it (TakeReplyCallbacks).
  void Send(const std::string& channel, plugin::Bytes binaryMessage, plugin::BinaryReplyFunc onReply) override;
  // Recorded; refused, or the scripted answer (AnswerWith), or a failure when none is scripted.
  [[nodiscard]] Expected<plugin::Bytes> SendWithReply(const std::string& channel, plugin::Bytes binaryMessage) override;
  void SetChannelHandler(const std::string& channel, plugin::ChannelHandlerFunc channelHandler) override;

  // Send and SendWithReply fail with this error from now on (an empty one ends the
  // refusal) and are still recorded. A send with a callback is held either way: the
  // test gives it whatever answer it needs.
  void Refuse(Error refusal);
  // The answer of every later SendWithReply that is not refused.
  void AnswerWith(Expected<plugin::Bytes> answer);

  std::vector<SentMessage> Sent() const;
  // Channel and text of every send, in order.
  std::vector<std::pair<std::string, std::string>> SentTexts() const;
  // The callbacks of the sends that asked for one, in order; they are no longer held.
  std::vector<plugin::BinaryReplyFunc> TakeReplyCallbacks();
  // Forgets the sends and the held callbacks.
  void Clear();

  bool HasHandler(const std::string& channel) const;

  struct Delivery {
    Error error;  // what the handler returned
    std::shared_ptr<ReplyRecord> reply;
  };
  // Hands the message to the channel's handler with a fresh RecordingSender and
  // returns once the handler has; throws std::out_of_range when the channel has no
  // handler.
  Delivery Deliver(const std::string& channel, plugin::Bytes message);
  Delivery Deliver(const std::string& channel, std::string_view text);

 private:
  // The caller holds mutex_.
  void record(const std::string& channel, plugin::Bytes message, ReplyAsked reply);

  mutable std::mutex mutex_;
  // Shared, so that a delivery keeps its handler alive without copying it while the
  // handler replaces or removes itself.
  std::map<std::string, std::shared_ptr<const plugin::ChannelHandlerFunc>> handlers_;
  std::vector<SentMessage> sent_;
  std::vector<plugin::BinaryReplyFunc> replyCallbacks_;
  Error refusal_;
  std::optional<Expected<plugin::Bytes>> answer_;
};

}  // namespace tarnwick::support
