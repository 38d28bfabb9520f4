/*
 * Serves the process one shared Mersenne Twister, with a mutex around each draw because drawing
 * changes the engine's state.
 */
#include "download/RandomSource.h"

#include <mutex>
#include <random>

namespace zevado {

namespace {

class SystemRandomSource final : public RandomSource {
 public:
  SystemRandomSource() : engine_(std::random_device{}()) {}
  uint32_t next() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint32_t>(engine_());
  }

 private:
  std::mutex mutex_;
  std::mt19937 engine_;
};

}  // namespace

RandomSource& RandomSource::system() {
  // Never deleted, so destructors of other static objects can still draw at exit.
  static SystemRandomSource* source = new SystemRandomSource();
  return *source;
}

}  // namespace zevado
