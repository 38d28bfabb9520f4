#pragma once
// An analytics manager for tests: records every post (the GUIDs of its items, in
// order, and their send targets) and answers with a chosen result. A post can
// be held until released, so a test decides when the sender moves on.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/AnalyticsManager.h"

namespace AnalyticsFramework::testing {

class RecordingManager : public AnalyticsManager {
 public:
  struct Post {
    std::vector<std::string> guids;
    std::vector<std::string> targets;
  };

  explicit RecordingManager(bool batch) : AnalyticsManager(batch) {}
  ~RecordingManager() override { stopSender(); }

  // An event registered under a new handle.
  const char* create() {
    const char* handle = nullptr;
    registerEvent(std::make_unique<AnalyticsEvent>(), &handle);
    return handle;
  }

  int postEvents(const std::vector<AnalyticsData*>& items) override {
    Post post;
    for (AnalyticsData* item : items) {
      post.guids.push_back(item->event->guid());
      post.targets.push_back(item->sendTarget);
    }
    std::function<void()> hook;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      posts_.push_back(post);
      hook = duringPost;
      changed_.notify_all();
    }
    if (hook) hook();
    return result;
  }

  std::vector<Post> posts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }
  // Waits until `n` posts have started.
  void waitForPosts(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return posts_.size() >= n; });
  }

  using AnalyticsManager::findItem;

  // Runs inside every post, on the posting thread (set before posts start).
  std::function<void()> duringPost;
  int result = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Post> posts_;
};

// A one-shot gate: wait() blocks until open().
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace AnalyticsFramework::testing
