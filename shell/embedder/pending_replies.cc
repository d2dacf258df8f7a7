/*
 * Two process-wide tables, one for message replies and one for key-event answers, are built from
 * one template. Each has its own lock and key counter, so the same number can be live in both and
 * must go back to the table that issued it. A callback is moved in by an add and leaves either by
 * key or in bulk with its owner's others.
 */
#include "shell/embedder/pending_replies.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarnwick::embedder::pending_replies {
namespace {

template <class Callback>
class Table {
 public:
  uintptr_t Add(const FlutterEngine* owner, Callback callback) {
    std::lock_guard guard(lock_);
    uintptr_t key = ++lastKey_;
    waiting_.emplace(key, Pending{owner, std::move(callback)});
    return key;
  }

  // Finding and erasing happen under one lock, so if two threads bring the same key, one gets the
  // callback and the other an empty one.
  Callback Take(uintptr_t key) {
    std::lock_guard guard(lock_);
    auto found = waiting_.find(key);
    if (found == waiting_.end()) return {};
    Callback callback = std::move(found->second.callback);
    waiting_.erase(found);
    return callback;
  }

  std::vector<Callback> TakeAll(const FlutterEngine* owner) {
    std::vector<Callback> taken;
    std::lock_guard guard(lock_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.owner == owner) {
        taken.push_back(std::move(it->second.callback));
        // erase returns the next valid iterator; advancing the erased one would be undefined.
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

 private:
  struct Pending {
    // Only compared by address, never dereferenced here.
    const FlutterEngine* owner;
    Callback callback;
  };
  std::mutex lock_;
  uintptr_t lastKey_ = 0;
  std::map<uintptr_t, Pending> waiting_;  // ordered by key, so by age
};

Table<ReplyCallback>& replies() {
  static Table<ReplyCallback> instance;
  return instance;
}

Table<KeyEventCallback>& keyEvents() {
  static Table<KeyEventCallback> instance;
  return instance;
}

}  // namespace

uintptr_t Add(const FlutterEngine* owner, ReplyCallback onReply) {
  return replies().Add(owner, std::move(onReply));
}

ReplyCallback Take(uintptr_t key) {
  return replies().Take(key);
}

std::vector<ReplyCallback> TakeAll(const FlutterEngine* owner) {
  return replies().TakeAll(owner);
}

uintptr_t AddKeyEvent(const FlutterEngine* owner, KeyEventCallback onHandled) {
  return keyEvents().Add(owner, std::move(onHandled));
}

KeyEventCallback TakeKeyEvent(uintptr_t key) {
  return keyEvents().Take(key);
}

std::vector<KeyEventCallback> TakeAllKeyEvents(const FlutterEngine* owner) {
  return keyEvents().TakeAll(owner);
}

}  // namespace tarnwick::embedder::pending_replies
