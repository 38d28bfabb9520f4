#pragma once
// Follows the single-sign-on notification file, in which the helper
// application records a sign-in ("SIGNIN") or a sign-out ("SIGNOUT") made by
// another application, and calls back once the file has been quiet for the
// debounce delay: trigger 3 after a sign-in, 2 after a sign-out (the last
// word written wins). The controller hands its HandleSSOEvent in.
//
// One current handler per process: CreateInstance stops the previous one.
// StartWatching runs the watch on the thread "AuthStatusFileWatcher"; Stop
// ends it (also when the thread has not begun watching yet) and returns after
// the thread has ended. A change counts only when the file's modification time
// (whole seconds) is later than the last one acted on, so at most one change
// per second is taken and a file already there at the start is ignored.
//
// The delayed call: at most one waiting thread per process, which keeps its
// handler alive; a stopped handler never calls back, and Stop returns only
// after a call in progress has ended. The callback runs under the debounce
// lock, so it must neither stop its handler nor write another event.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace zaruz::ruvodi::internal {
class RuvodiFileWatcher;
}

namespace zaruz::ruvodicontroller {

using AuthCheckTrigger = int;
constexpr AuthCheckTrigger kAuthCheckSignedOutElsewhere = 2;
constexpr AuthCheckTrigger kAuthCheckSignedInElsewhere = 3;

class RuvodiSSOHandler : public std::enable_shared_from_this<RuvodiSSOHandler> {
 public:
  using Callback = std::function<void(AuthCheckTrigger)>;
  static constexpr std::chrono::milliseconds kDefaultDebounce{5000};

  // Stops the current handler and makes a new, stopped one current.
  static std::shared_ptr<RuvodiSSOHandler> CreateInstance(Callback callback,
                                                          std::chrono::milliseconds debounce = kDefaultDebounce);
  // The current handler; null before the first CreateInstance.
  static std::shared_ptr<RuvodiSSOHandler> GetInstance();

  ~RuvodiSSOHandler();
  RuvodiSSOHandler(const RuvodiSSOHandler&) = delete;
  RuvodiSSOHandler& operator=(const RuvodiSSOHandler&) = delete;

  // Once per handler. Without a flag-file path no thread runs.
  void StartWatching();
  void Stop();

  // True (and the delayed call armed) for exactly "SIGNIN" or "SIGNOUT".
  bool ProcessSSOFileData(const std::string& content);
  // Debounce: the callback runs once, `delay` after the last call, with the
  // last call's trigger.
  void CallbackAsync(AuthCheckTrigger trigger, std::chrono::milliseconds delay);

  const std::string& GetFlagFilePath() const { return path_; }
  bool IsStopped() const { return stopped_.load(); }
  // Whether the watcher thread is in its watch now.
  bool IsWatching() const;

 private:
  struct Passkey {};

 public:
  RuvodiSSOHandler(Passkey, Callback callback, std::chrono::milliseconds debounce);

 private:
  void StartSSOFileWatcher();
  void OnFlagFileChange(int status, const std::string& content);
  static void RunDelayedCallback(const std::shared_ptr<RuvodiSSOHandler>& handler);

  std::string path_;
  const Callback callback_;
  const std::chrono::milliseconds debounce_;
  std::mutex controlMutex_;  // outermost: StartWatching and Stop one at a time
  std::future<void> watcherTask_;  // under controlMutex_
  mutable std::mutex mutex_;  // the watcher and the stopped flag as the watcher thread sees them
  std::shared_ptr<ruvodi::internal::RuvodiFileWatcher> watcher_;  // under mutex_
  std::atomic<int64_t> lastHandledMillis_{0};
  std::atomic<bool> stopped_{true};
  std::condition_variable delayWake_;  // used with the process-wide debounce lock
};

}  // namespace zaruz::ruvodicontroller
