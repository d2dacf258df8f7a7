/*
 * Checks that the queue gives out engine tasks by fire time, through whole runs of HeapPush and
 * HeapPop and through the bare Push, Swap, Less and Pop. Items lie at small millisecond offsets
 * from one fixed time, so expected orders read as plain integers.
 */
#include "shell/internal/priorityqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tarnwick::internal::priorityqueue {
namespace {

using std::chrono::milliseconds;
const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

// The index of -1 marks an item in no queue: pushing replaces it, popping restores it.
Item at(int offsetMs, uint64_t task) {
  return Item{FlutterTask{nullptr, task}, t0 + milliseconds(offsetMs), -1};
}

// Every item knows its position, and no item is earlier than its parent.
void expectHeap(const PriorityQueue& queue) {
  for (size_t i = 0; i < queue.Len(); ++i) {
    EXPECT_EQ(queue.At(i).index, static_cast<int>(i));
    // The root has no parent, and 0 - 1 would wrap in size_t. Items 1 and 2 have parent 0.
    if (i > 0) {
      EXPECT_FALSE(queue.Less(i, (i - 1) / 2)) << "item " << i << " is earlier than its parent";
    }
  }
}

TEST(PriorityQueueTest, PopsInFireTimeOrderWhateverThePushOrder) {
  const std::vector<std::vector<int>> cases = {
      {2, 1, 3}, {5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}, {7, 3, 9, 1, 8, 2, 6, 0, 5, 4}, {3, 3, 1, 1, 2, 2}, {42},
  };
  for (const auto& offsets : cases) {
    PriorityQueue queue;
    for (size_t i = 0; i < offsets.size(); ++i) {
      // The task number is the offset's place in the list, which leads a popped item back to its
      // time: of {2, 1, 3}, task 1 leaves first.
      queue.HeapPush(at(offsets[i], i));
      expectHeap(queue);
    }
    std::vector<int> popped;
    while (queue.Len() > 0) {
      Item item = queue.HeapPop();
      expectHeap(queue);
      EXPECT_EQ(item.index, -1);
      EXPECT_EQ(item.FireTime, t0 + milliseconds(offsets[item.Value.task])) << "the task kept its own time";
      popped.push_back(static_cast<int>((item.FireTime - t0) / milliseconds(1)));
    }
    std::vector<int> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(popped, sorted);
  }
}

TEST(PriorityQueueTest, PrimitivesRewriteIndexes) {
  PriorityQueue queue;
  for (uint64_t task : {0u, 1u, 2u}) queue.Push(at(static_cast<int>(task), task));
  queue.Swap(0, 2);
  EXPECT_EQ(queue.At(0).Value.task, 2u);
  EXPECT_EQ(queue.At(0).index, 0);
  EXPECT_EQ(queue.At(2).index, 2);
  EXPECT_TRUE(queue.Less(2, 0));
  EXPECT_FALSE(queue.Less(0, 0)) << "Less is strict";
  // Pop takes whatever stands last; the swap moved task 0 there from the front.
  Item last = queue.Pop();
  EXPECT_EQ(last.Value.task, 0u);
  EXPECT_EQ(last.index, -1);
  EXPECT_EQ(queue.Len(), 2u);
}

// Equal times leave in the order pushed, also mixed with earlier and later items
// (the bare heap steps would pop a, b, c pushed at one time as a, c, b).
TEST(PriorityQueueTest, EqualTimesLeaveInTheOrderPushed) {
  PriorityQueue queue;
  const std::vector<std::pair<int, uint64_t>> pushes = {{5, 0}, {5, 1}, {5, 2}, {3, 3}, {5, 4}, {9, 5}, {3, 6}, {5, 7}};
  for (const auto& [offset, task] : pushes) queue.HeapPush(at(offset, task));
  std::vector<uint64_t> popped;
  while (queue.Len() > 0) popped.push_back(queue.HeapPop().Value.task);
  // Both tasks at 3 ms, the five at 5 ms, then the one at 9 ms.
  EXPECT_EQ(popped, (std::vector<uint64_t>{3, 6, 0, 1, 2, 4, 7, 5}));
}

}  // namespace
}  // namespace tarnwick::internal::priorityqueue
