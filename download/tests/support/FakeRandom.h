#pragma once
// A random source that returns the given values in turn (the last one again
// when they run out).

#include <cstdint>
#include <mutex>
#include <vector>

#include "download/RandomSource.h"

namespace zevado::testing {

class FakeRandom : public RandomSource {
 public:
  explicit FakeRandom(std::vector<uint32_t> values = {0}) : values_(std::move(values)) {}
  uint32_t next() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++draws_;
    if (values_.empty()) return 0;
    uint32_t v = values_[index_ < values_.size() ? index_ : values_.size() - 1];
    ++index_;
    return v;
  }
  int draws() {
    std::lock_guard<std::mutex> lock(mutex_);
    return draws_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> values_;
  size_t index_ = 0;
  int draws_ = 0;
};

}  // namespace zevado::testing
