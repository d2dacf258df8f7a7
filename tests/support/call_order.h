// One count shared by the recording messenger and the recording engine, so that a
// test can tell in which order the code under test reached the two.
//
// Thread rules: any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::support {

// A number larger than every one given out before, in this process.
uint64_t nextCallOrder();

// Lines from several records, put back into the order of their numbers.
class OrderedLog {
 public:
  void Add(uint64_t order, std::string line);
  // A line for what happens now.
  void AddNow(std::string line) { Add(nextCallOrder(), std::move(line)); }
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<uint64_t, std::string>> lines_;
};

}  // namespace tarnwick::support
