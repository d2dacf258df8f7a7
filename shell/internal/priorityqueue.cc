#include "shell/internal/priorityqueue.h"

#include <cassert>
#include <utility>

namespace tarnwick::internal::priorityqueue {

void PriorityQueue::Swap(size_t i, size_t j) {
  std::swap(queue_[i], queue_[j]);
  queue_[i].index = static_cast<int>(i);
  queue_[j].index = static_cast<int>(j);
}

void PriorityQueue::Push(Item item) {
  item.index = static_cast<int>(queue_.size());
  queue_.push_back(item);
}

Item PriorityQueue::Pop() {
  assert(!queue_.empty());
  Item item = queue_.back();
  queue_.pop_back();
  item.index = -1;
  return item;
}

void PriorityQueue::HeapPush(Item item) {
  item.sequence = ++pushed_;
  Push(item);
  up(Len() - 1);
}

Item PriorityQueue::HeapPop() {
  assert(!queue_.empty());
  size_t n = Len() - 1;
  Swap(0, n);
  down(0, n);
  return Pop();
}

// Moves item j towards the root while it falls due strictly before its parent.
void PriorityQueue::up(size_t j) {
  while (j > 0) {
    size_t parent = (j - 1) / 2;
    if (!Less(j, parent)) break;
    Swap(parent, j);
    j = parent;
  }
}

// Sifts item i down over the first n items, taking the right child only when it
// is strictly earlier than the left one.
void PriorityQueue::down(size_t i, size_t n) {
  for (;;) {
    size_t left = 2 * i + 1;
    if (left >= n) break;
    size_t child = left;
    if (size_t right = left + 1; right < n && Less(right, left)) child = right;
    if (!Less(child, i)) break;
    Swap(i, child);
    i = child;
  }
}

}  // namespace tarnwick::internal::priorityqueue
