#pragma once
// The process-wide slot behind each analytics facade (ZozovWrapper,
// IngestWrapper): the instance is made on first use by the installed factory
// and lives until destroyInstance. Thread safe.

#include <functional>
#include <memory>
#include <mutex>

namespace zzapp {

template <typename Facade>
class AnalyticsFacadeSlot {
 public:
  using Factory = std::function<std::unique_ptr<Facade>()>;

  explicit AnalyticsFacadeSlot(Factory defaultFactory)
      : defaultFactory_(std::move(defaultFactory)), factory_(defaultFactory_) {}

  Facade* get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!instance_) instance_ = factory_();
    return instance_.get();
  }

  // Takes the instance out (the caller flushes and deletes it).
  std::unique_ptr<Facade> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(instance_);
  }

  void setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = factory ? std::move(factory) : defaultFactory_;
  }

  void reset() {
    std::unique_ptr<Facade> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::move(instance_);
      factory_ = defaultFactory_;
    }
  }

 private:
  std::mutex mutex_;
  Factory defaultFactory_;
  Factory factory_;
  std::unique_ptr<Facade> instance_;
};

}  // namespace zzapp
