// The keys of the main window in the order the user typed them, each held until
// the input method has said whether it took the key. A key the method took
// reaches nothing else; so does the release of a press it took (the framework
// insists on an up only after its down), and a repeat it did not take after a
// press it took goes on as that key's down, so that each pair stays matched. A
// key the method leaves, or hands back, goes on as a normal key, with the
// characters GLFW typed for it.
//
// A key waits for no verdict of its own once the method is not asked (no text
// field, no focus), yet still waits behind the keys before it.
//
// Thread rule: main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::ime {

struct Key {
  int key = 0;
  int scancode = 0;
  int action = 0;  // GLFW_PRESS, GLFW_REPEAT or GLFW_RELEASE
  int mods = 0;
  // What GLFW typed for the key, reported after it.
  std::u32string chars;
};

class KeyQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a key waits for the method before it goes on as not taken.
  static constexpr std::chrono::milliseconds kVerdictTimeout{100};

  // Runs a key that goes on. late: it waited, so its characters are all known
  // already; otherwise GLFW reports them after this call.
  using Deliver = std::function<void(const Key& key, bool late)>;
  explicit KeyQueue(Deliver deliver);

  // Queues key; asked: the method was asked about it. Keys that need no verdict
  // behind nothing go on at once. Gives the id its verdict names.
  uint64_t Push(Key key, bool asked, Clock::time_point now);
  // A character GLFW typed for the key it reported last: kept with that key
  // when it is still waiting. False when it is not (the character is the caller's).
  bool AddChar(char32_t codepoint);
  // The method's verdict on a key. An id that has already gone on does nothing.
  void Decide(uint64_t id, bool taken);
  // The method hands back a key: the first waiting key with this scancode and
  // kind goes on as not taken. With none waiting, the last press of the key the
  // method took goes on now, with its characters, and its release too once that
  // was held back already. Anything else is dropped: a press that went on has
  // been acted on once, and a release is closed by the key's own.
  void HandBack(int scancode, bool release);
  // Keys asked about before now - kVerdictTimeout go on as not taken; gives how many did.
  size_t Expire(Clock::time_point now);
  // Every key still waiting goes on as not taken (the method has gone).
  void DecideAll();

  // True while the key with this id still waits for its verdict.
  bool Undecided(uint64_t id) const;

  // When the oldest waiting key runs out of time; none when nothing waits.
  std::optional<Clock::time_point> NextDeadline() const;
  bool Empty() const { return waiting_.empty(); }

 private:
  struct entry {
    uint64_t id;
    Key key;
    bool asked;
    Clock::time_point since;
    std::optional<bool> taken;  // set once decided
  };

  // Runs the keys at the front that are decided, in order.
  void runDecided();
  void finish(entry& decided, bool late);

  Deliver deliver_;
  std::deque<entry> waiting_;
  uint64_t lastID_ = 0;
  // Scancodes whose last press the method took: their repeats and release are held back.
  std::unordered_set<int> takenPresses_;
  // The last press of each scancode, when the method took it: what it hands back later.
  std::unordered_map<int, Key> handBackable_;
  // The id of the key that GLFW's next characters belong to, while it waits.
  uint64_t lastPushed_ = 0;
};

}  // namespace tarnwick::ime
