/*
 * Lets keys go on in the order they were typed, although verdicts on them may come in any order.
 * Decide, HandBack, Expire and DecideAll settle waiting entries and then call runDecided, which
 * passes the settled ones at the front to finish. There takenPresses_, kept by scancode,
 * determines whether a repeat or release still reaches deliver_ and in what form.
 */
#include "shell/ime/key_queue.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <utility>

namespace tarnwick::ime {

KeyQueue::KeyQueue(Deliver deliver) : deliver_(std::move(deliver)) {}

uint64_t KeyQueue::Push(Key key, bool asked, Clock::time_point now) {
  const uint64_t id = ++lastID_;
  lastPushed_ = id;
  if (waiting_.empty() && !asked) {
    entry immediate{id, std::move(key), false, now, false};
    finish(immediate, false);
    return id;
  }
  waiting_.push_back({id, std::move(key), asked, now, asked ? std::nullopt : std::optional<bool>(false)});
  return id;
}

bool KeyQueue::AddChar(char32_t codepoint) {
  if (waiting_.empty() || waiting_.back().id != lastPushed_) return false;
  waiting_.back().key.chars.push_back(codepoint);
  return true;
}

void KeyQueue::Decide(uint64_t id, bool taken) {
  for (entry& waiting : waiting_) {
    if (waiting.id != id) continue;
    // The first verdict stands: an answer that comes after Expire or HandBack settled the key
    // changes nothing.
    if (!waiting.taken) waiting.taken = taken;
    break;
  }
  runDecided();
}

void KeyQueue::HandBack(int scancode, bool release) {
  for (entry& waiting : waiting_) {
    if (waiting.key.scancode == scancode && (waiting.key.action == GLFW_RELEASE) == release) {
      waiting.taken = false;
      runDecided();
      return;
    }
  }
  auto taken = handBackable_.find(scancode);
  if (release || taken == handBackable_.end()) return;
  // The keys still waiting were typed after this press, so it goes ahead of them.
  Key press = std::move(taken->second);
  handBackable_.erase(taken);
  // A scancode still marked here has its release yet to pass through finish; with the mark erased,
  // that release goes on by itself. Without the mark, a release is made below to close the press.
  const bool releaseToCome = takenPresses_.erase(scancode) > 0;
  deliver_(press, true);
  if (releaseToCome) return;
  press.action = GLFW_RELEASE;
  press.chars.clear();
  deliver_(press, true);
}

size_t KeyQueue::Expire(Clock::time_point now) {
  size_t expired = 0;
  for (entry& waiting : waiting_) {
    // A key pushed at 0 ms expires at exactly 100 ms, the time NextDeadline gives, so a wake-up at
    // that moment finds it.
    if (waiting.taken || now - waiting.since < kVerdictTimeout) continue;
    waiting.taken = false;
    ++expired;
  }
  runDecided();
  return expired;
}

void KeyQueue::DecideAll() {
  for (entry& waiting : waiting_) {
    if (!waiting.taken) waiting.taken = false;
  }
  runDecided();
}

bool KeyQueue::Undecided(uint64_t id) const {
  for (const entry& waiting : waiting_) {
    if (waiting.id == id) return !waiting.taken;
  }
  return false;
}

std::optional<KeyQueue::Clock::time_point> KeyQueue::NextDeadline() const {
  for (const entry& waiting : waiting_) {
    if (!waiting.taken) return waiting.since + kVerdictTimeout;
  }
  return std::nullopt;
}

// The loop tests whether taken holds a verdict, not which one. With keys 1 and 2 waiting, a
// verdict on 2 alone runs nothing; one on 1 then runs both.
void KeyQueue::runDecided() {
  // A delivered key may run code that pushes more keys; each is taken from the front before it runs.
  while (!waiting_.empty() && waiting_.front().taken) {
    entry front = std::move(waiting_.front());
    waiting_.pop_front();
    finish(front, true);
  }
}

void KeyQueue::finish(entry& decided, bool late) {
  Key& key = decided.key;
  const bool pressTaken = takenPresses_.contains(key.scancode);
  switch (key.action) {
    case GLFW_PRESS:
      if (*decided.taken) {
        takenPresses_.insert(key.scancode);
        handBackable_.insert_or_assign(key.scancode, std::move(key));
        return;
      }
      takenPresses_.erase(key.scancode);
      handBackable_.erase(key.scancode);
      break;
    case GLFW_REPEAT:
      if (*decided.taken) return;
      if (pressTaken) {
        // The framework never saw this key go down.
        takenPresses_.erase(key.scancode);
        key.action = GLFW_PRESS;
      }
      break;
    default:  // a release follows its press
      // The release's own verdict is not read: it goes the way of its press, or the framework
      // could be left with a key held down.
      if (pressTaken) {
        takenPresses_.erase(key.scancode);
        return;
      }
      break;
  }
  deliver_(key, late);
}

}  // namespace tarnwick::ime
