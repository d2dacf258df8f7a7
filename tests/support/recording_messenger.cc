/*
 * Scripts and records both directions of channel traffic. Deliver looks up a registered handler
 * and calls it with a new RecordingSender, whose replies go into a ReplyRecord that the test keeps
 * after the sender is gone. Outgoing messages are logged in sent_ before a refusal, a held
 * callback or a scripted answer comes into play. The messenger guards its state with one mutex,
 * and each ReplyRecord has its own mutex and condition variable for waiting on replies or release.
 */
#include "tests/support/recording_messenger.h"

#include <stdexcept>

#include "tests/support/call_order.h"

namespace tarnwick::support {

std::vector<ReplyRecord::Reply> ReplyRecord::Replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

std::vector<std::string> ReplyRecord::Texts() const {
  std::vector<std::string> texts;
  // Replies takes the lock and returns a copy, so this method must not hold the non-recursive
  // mutex_ itself.
  for (const Reply& reply : Replies()) texts.emplace_back(reply.bytes.begin(), reply.bytes.end());
  return texts;
}

std::thread::id ReplyRecord::ReplyThread() const {
  std::lock_guard lock(mutex_);
  return replies_.empty() ? std::thread::id() : replies_.front().thread;
}

size_t ReplyRecord::ReplyCount() const {
  std::lock_guard lock(mutex_);
  return replies_.size();
}

bool ReplyRecord::WaitReply(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so a reply that came before this call returns true
  // at once, and a zero timeout just reads the current state.
  return changed_.wait_for(lock, timeout, [this] { return !replies_.empty(); });
}

bool ReplyRecord::WaitReleased(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return released_; });
}

void ReplyRecord::add(plugin::Bytes bytes) {
  std::lock_guard lock(mutex_);
  replies_.push_back({std::move(bytes), std::this_thread::get_id(), nextCallOrder()});
  // Waiters for a reply and for the release share changed_, so waking just one could pick a thread
  // whose condition is still false.
  changed_.notify_all();
}

void ReplyRecord::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

RecordingSender::~RecordingSender() {
  record_->release();
}

void RecordingSender::Send(plugin::Bytes binaryReply) {
  record_->add(std::move(binaryReply));
}

void RecordingMessenger::record(const std::string& channel, plugin::Bytes message, ReplyAsked reply) {
  sent_.push_back({channel, std::move(message), reply, nextCallOrder()});
}

Error RecordingMessenger::Send(const std::string& channel, plugin::Bytes binaryMessage) {
  std::lock_guard lock(mutex_);
  record(channel, std::move(binaryMessage), ReplyAsked::None);
  return refusal_;
}

void RecordingMessenger::Send(const std::string& channel, plugin::Bytes binaryMessage,
                              plugin::BinaryReplyFunc onReply) {
  std::lock_guard lock(mutex_);
  record(channel, std::move(binaryMessage), ReplyAsked::Callback);
  replyCallbacks_.push_back(std::move(onReply));
}

Expected<plugin::Bytes> RecordingMessenger::SendWithReply(const std::string& channel, plugin::Bytes binaryMessage) {
  std::lock_guard lock(mutex_);
  record(channel, std::move(binaryMessage), ReplyAsked::Blocking);
  // A refusal wins over a scripted answer. The next test asks only whether an answer was scripted:
  // a scripted failure passes it and is returned as it is.
  if (refusal_) return Fail(refusal_);
  if (!answer_) return Fail("the recording messenger has no answer scripted for channel " + channel);
  return *answer_;
}

void RecordingMessenger::SetChannelHandler(const std::string& channel, plugin::ChannelHandlerFunc channelHandler) {
  std::lock_guard lock(mutex_);
  // An empty function unregisters the channel, so handlers_ holds only callable entries and
  // Deliver need not check.
  if (channelHandler) {
    handlers_[channel] = std::make_shared<const plugin::ChannelHandlerFunc>(std::move(channelHandler));
  } else {
    handlers_.erase(channel);
  }
}

void RecordingMessenger::Refuse(Error refusal) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(refusal);
}

void RecordingMessenger::AnswerWith(Expected<plugin::Bytes> answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<SentMessage> RecordingMessenger::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::pair<std::string, std::string>> RecordingMessenger::SentTexts() const {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const SentMessage& sent : Sent()) texts.emplace_back(sent.channel, sent.Text());
  return texts;
}

std::vector<plugin::BinaryReplyFunc> RecordingMessenger::TakeReplyCallbacks() {
  std::lock_guard lock(mutex_);
  return std::exchange(replyCallbacks_, {});
}

void RecordingMessenger::Clear() {
  // Locals are destroyed in reverse order, so this must stay declared ahead of the lock.
  std::vector<plugin::BinaryReplyFunc> dropped;
  std::lock_guard lock(mutex_);
  sent_.clear();
  // Destroyed after the lock is released: a callback's captures may send again.
  dropped = std::exchange(replyCallbacks_, {});
}

bool RecordingMessenger::HasHandler(const std::string& channel) const {
  std::lock_guard lock(mutex_);
  return handlers_.contains(channel);
}

RecordingMessenger::Delivery RecordingMessenger::Deliver(const std::string& channel, plugin::Bytes message) {
  std::shared_ptr<const plugin::ChannelHandlerFunc> handler;
  {
    // The lock covers just the lookup. Held during the call, it would deadlock a handler that
    // sends or changes its registration.
    std::lock_guard lock(mutex_);
    auto found = handlers_.find(channel);
    if (found == handlers_.end()) throw std::out_of_range("no handler registered for channel " + channel);
    handler = found->second;
  }
  auto sender = std::make_shared<RecordingSender>();
  Delivery delivery{Error(), sender->Record()};
  // Moving the sender gives up Deliver's own reference, so the release depends on the handler's
  // side alone. The record was taken from it beforehand.
  delivery.error = (*handler)(std::move(message), std::move(sender));
  return delivery;
}

RecordingMessenger::Delivery RecordingMessenger::Deliver(const std::string& channel, std::string_view text) {
  // Copies exactly the viewed characters, with no terminator: "abc" arrives as 3 bytes.
  return Deliver(channel, plugin::Bytes(text.begin(), text.end()));
}

}  // namespace tarnwick::support
