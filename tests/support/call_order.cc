/*
 * Hands out increasing call numbers across the whole process and sorts logged lines by them, so
 * lines may be added in any order.
 */
#include "tests/support/call_order.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::support {

uint64_t nextCallOrder() {
  static std::atomic<uint64_t> count = 0;
  return ++count;
}

void OrderedLog::Add(uint64_t order, std::string line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(order, std::move(line));
}

std::vector<std::string> OrderedLog::Lines() const {
  std::vector<std::pair<uint64_t, std::string>> sorted;
  {
    std::lock_guard lock(mutex_);
    sorted = lines_;
  }
  // Pairs compare by number first: 3, 1, 2 come out as 1, 2, 3.
  std::ranges::sort(sorted);
  std::vector<std::string> lines;
  for (auto& [order, line] : sorted) lines.push_back(std::move(line));
  return lines;
}

}  // namespace tarnwick::support
