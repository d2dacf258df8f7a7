// The pending engine tasks of the event loop, ordered by the time they fall due.
//
// A binary min-heap on FireTime kept in an array: the children of position i sit
// at 2i+1 and 2i+2. Len, Less, Swap, Push and Pop are the raw array primitives;
// HeapPush and HeapPop are the heap steps built on them, each logarithmic in the
// number of items. Items with equal FireTime leave in the order they were pushed:
// HeapPush numbers every item, and the number is the second key, for the engine
// posts tasks for "now" one after another and means them to run in that order.
//
// Thread rules: none of the methods lock. Whoever shares a queue between threads
// holds `Mutex` around every call, and only around the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "shell/embedder/engine_api.h"

namespace tarnwick::internal::priorityqueue {

struct Item {
  FlutterTask Value{};
  std::chrono::steady_clock::time_point FireTime;
  // Position in the queue; rewritten on every push and swap, -1 once popped.
  int index = -1;
  // Given by HeapPush, rising: orders items of equal FireTime.
  uint64_t sequence = 0;
};

class PriorityQueue {
 public:
  size_t Len() const { return queue_.size(); }
  // The item at position i (0 is the earliest once the heap steps are used).
  const Item& At(size_t i) const { return queue_[i]; }
  // True when item i falls due strictly before item j, or at the same time and was pushed first.
  bool Less(size_t i, size_t j) const {
    const Item& a = queue_[i];
    const Item& b = queue_[j];
    return a.FireTime < b.FireTime || (a.FireTime == b.FireTime && a.sequence < b.sequence);
  }
  void Swap(size_t i, size_t j);
  // Appends the item at the end; its index becomes the old length.
  void Push(Item item);
  // Removes and gives back the last item, its index set to -1. The queue must not be empty.
  Item Pop();

  // Numbers the item and inserts it, keeping the heap order.
  void HeapPush(Item item);
  // Removes and gives back the earliest item. The queue must not be empty.
  Item HeapPop();

  // Guards the queue for callers that share it between threads.
  std::mutex Mutex;

 private:
  void up(size_t j);
  void down(size_t i, size_t n);

  std::vector<Item> queue_;
  uint64_t pushed_ = 0;
};

}  // namespace tarnwick::internal::priorityqueue
