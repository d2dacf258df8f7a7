#include "shell/embedder/pending_replies.h"

#include <map>
#include <mutex>
#include <utility>

namespace tarnwick::embedder::pending_replies {
namespace {

struct Pending {
  const FlutterEngine* owner;
  ReplyCallback onReply;
};

struct Table {
  std::mutex lock;
  uintptr_t lastKey = 0;
  std::map<uintptr_t, Pending> waiting;  // ordered by key, so by age
};

Table& table() {
  static Table instance;
  return instance;
}

}  // namespace

uintptr_t Add(const FlutterEngine* owner, ReplyCallback onReply) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  uintptr_t key = ++t.lastKey;
  t.waiting.emplace(key, Pending{owner, std::move(onReply)});
  return key;
}

ReplyCallback Take(uintptr_t key) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  auto found = t.waiting.find(key);
  if (found == t.waiting.end()) return {};
  ReplyCallback onReply = std::move(found->second.onReply);
  t.waiting.erase(found);
  return onReply;
}

std::vector<ReplyCallback> TakeAll(const FlutterEngine* owner) {
  Table& t = table();
  std::vector<ReplyCallback> taken;
  std::lock_guard guard(t.lock);
  for (auto it = t.waiting.begin(); it != t.waiting.end();) {
    if (it->second.owner == owner) {
      taken.push_back(std::move(it->second.onReply));
      it = t.waiting.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace tarnwick::embedder::pending_replies
