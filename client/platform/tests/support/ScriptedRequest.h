#pragma once
// A request whose exchanges play scripted statuses instead of going to a
// network: for the tests of the send-and-retry loop. An exchange that "ran"
// (any status but REQUEST_NOT_BUILT and CANCELLED) writes its status and the
// HTTP code 200 + its attempt number into the response record. With `hold`,
// each exchange waits until the request is cancelled.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "client/platform/HttpRequest.h"

namespace zztest {

class ScriptedRequest : public zaruz::ruvodi::internal::HttpRequest {
 public:
  using Status = zaruz::ruvodi::internal::HttpRequestStatus;

  explicit ScriptedRequest(std::vector<Status> results, bool hold = false)
      : HttpRequest("ScriptedRequest"), results_(std::move(results)), hold_(hold) {}

  Status SendHttpRequestSyncInternal() override {
    int attempt = ++calls;
    if (hold_) {
      std::unique_lock<std::mutex> lock(mutex_);
      holding = true;
      condition_.wait(lock, [this] { return cancelled_.load(); });
    }
    if (cancelled_.load()) return Status::CANCELLED;
    Status s = results_.empty() ? Status::SUCCESS
                                : results_[std::min<size_t>(attempt - 1, results_.size() - 1)];
    if (s != Status::REQUEST_NOT_BUILT && s != Status::CANCELLED) {
      params().response.status = s;
      params().response.httpResponseCode = static_cast<int16_t>(200 + attempt);
    }
    return s;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cancels;
    cancelled_ = true;
    condition_.notify_all();
  }

  std::atomic<int> calls{0};
  std::atomic<int> cancels{0};
  std::atomic<bool> holding{false};

 private:
  std::vector<Status> results_;
  bool hold_;
  std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace zztest
