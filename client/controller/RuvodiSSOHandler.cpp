#include "client/controller/RuvodiSSOHandler.h"

#include <vector>

#include "client/controller/ThreadWrapper.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/LogCall.h"
#include "client/platform/LogLevel.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiFileWatcher.h"
#include "client/platform/RuvodiUPaths.h"

namespace zaruz::ruvodicontroller {

using ruvodi::internal::kLogDebug;
using ruvodi::internal::kLogError;
using ruvodi::internal::kLogInfo;
using ruvodi::internal::RuvodiLog;

namespace {

constexpr char kSSOComponent[] = "SSOWatcher";

// The debounce state shared by every handler of the process. `owner` is the
// handler whose delayed-callback thread exists (null: none). It is never
// destroyed: a delayed thread may still end while the process exits.
struct SSODelayedCallbackState {
  std::mutex mutex;
  std::chrono::steady_clock::time_point deadline;
  AuthCheckTrigger trigger = 0;
  const RuvodiSSOHandler* owner = nullptr;
};

SSODelayedCallbackState& ssoDelayedCallbackState() {
  static auto* state = new SSODelayedCallbackState;
  return *state;
}

// The current handler, stopped and released at process exit.
struct SSOCurrentHandler {
  std::mutex mutex;
  std::shared_ptr<RuvodiSSOHandler> handler;
  ~SSOCurrentHandler() {
    std::shared_ptr<RuvodiSSOHandler> last;
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = std::move(handler);
    }
    if (last) last->Stop();
  }
};

SSOCurrentHandler& ssoCurrentHandler() {
  static SSOCurrentHandler current;
  return current;
}

}  // namespace

std::shared_ptr<RuvodiSSOHandler> RuvodiSSOHandler::CreateInstance(Callback callback,
                                                                   std::chrono::milliseconds debounce) {
  auto& current = ssoCurrentHandler();
  std::lock_guard<std::mutex> lock(current.mutex);
  if (current.handler && !current.handler->IsStopped()) current.handler->Stop();
  current.handler = std::make_shared<RuvodiSSOHandler>(Passkey{}, std::move(callback), debounce);
  return current.handler;
}

std::shared_ptr<RuvodiSSOHandler> RuvodiSSOHandler::GetInstance() {
  auto& current = ssoCurrentHandler();
  std::lock_guard<std::mutex> lock(current.mutex);
  return current.handler;
}

RuvodiSSOHandler::RuvodiSSOHandler(Passkey, Callback callback, std::chrono::milliseconds debounce)
    : callback_(std::move(callback)), debounce_(debounce) {
  std::vector<std::string> paths;
  if (ruvodi::internal::GetSSOFlagFilePaths(paths) != 0 || paths.empty()) {
    RuvodiLog(kSSOComponent, kLogError, "", "%s: Can't find path to SSO check file", "RuvodiSSOHandler");
  } else {
    path_ = paths.front();
  }
}

RuvodiSSOHandler::~RuvodiSSOHandler() {
  // Only the current-handler slot keeps a running handler, and it stops the
  // handler before letting it go; this covers a handler made some other way.
  if (!stopped_.load()) Stop();
}

void RuvodiSSOHandler::StartWatching() {
  std::lock_guard<std::mutex> control(controlMutex_);
  {
    // Before the thread starts: it gives up when it finds the handler stopped.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
  }
  if (path_.empty()) return;
  lastHandledMillis_ = ruvodi::internal::LibraryClock::Current().WallMillis();
  watcherTask_ = ruvodi::ThreadWrapper::RunAsync([this] { StartSSOFileWatcher(); }, "AuthStatusFileWatcher");
}

bool RuvodiSSOHandler::IsWatching() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watcher_ && watcher_->IsRunning();
}

void RuvodiSSOHandler::StartSSOFileWatcher() {
  RuvodiLog(kSSOComponent, kLogDebug, "", "%s: invoked", "StartSSOFileWatcher");
  auto watcher = std::make_shared<ruvodi::internal::RuvodiFileWatcher>(
      path_, [this](int status, const std::string& content) { OnFlagFileChange(status, content); });
  {
    // A Stop that came first finds no watcher to stop, so it must be seen here.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load()) return;
    watcher_ = watcher;
  }
  watcher->StartWatching();
}

void RuvodiSSOHandler::OnFlagFileChange(int status, const std::string& content) {
  int64_t seconds = 0;
  if (path_.empty() || !ruvodi::internal::OSUtils::GetFileModificationTime(path_, seconds)) return;
  if (seconds * 1000000 <= lastHandledMillis_.load() * 1000) return;
  if (status != 0) {
    RuvodiLog(kSSOComponent, kLogError, "", "%s: Couldn't read RuvodiU flag file", "operator()");
    return;
  }
  // The content was read before the time: when the file has changed since,
  // the content may be older than the time, and an old word would pass as a
  // new one. That change brings its own event, which is the one to act on.
  std::string current;
  if (!ruvodi::internal::OSUtils::ReadFile(path_, current) || current != content) return;
  if (ProcessSSOFileData(content)) lastHandledMillis_ = seconds * 1000;
}

bool RuvodiSSOHandler::ProcessSSOFileData(const std::string& content) {
  RuvodiLog(kSSOComponent, kLogDebug, "", "%s: invoked", "ProcessSSOFileData");
  if (content == "SIGNIN") {
    RuvodiLog(kSSOComponent, kLogInfo, "", "%s: RuvodiU add token detected", "ProcessSSOFileData");
    CallbackAsync(kAuthCheckSignedInElsewhere, debounce_);
    return true;
  }
  if (content == "SIGNOUT") {
    RuvodiLog(kSSOComponent, kLogInfo, "", "%s: RuvodiU remove token detected", "ProcessSSOFileData");
    CallbackAsync(kAuthCheckSignedOutElsewhere, debounce_);
    return true;
  }
  RuvodiLog(kSSOComponent, kLogError, "", "%s: Unknown RuvodiU flag content: %s", "ProcessSSOFileData",
            content.c_str());
  return false;
}

void RuvodiSSOHandler::CallbackAsync(AuthCheckTrigger trigger, std::chrono::milliseconds delay) {
  auto& state = ssoDelayedCallbackState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.deadline = std::chrono::steady_clock::now() + delay;
  state.trigger = trigger;
  // This handler's thread takes the new deadline and trigger. A thread of an
  // earlier handler belongs to a stopped one and ends without calling back,
  // so this handler needs a thread of its own.
  if (state.owner == this) return;
  state.owner = this;
  auto self = shared_from_this();
  ruvodi::ThreadWrapper::RunDetached([self] { RunDelayedCallback(self); }, "");
}

void RuvodiSSOHandler::RunDelayedCallback(const std::shared_ptr<RuvodiSSOHandler>& handler) {
  auto& state = ssoDelayedCallbackState();
  std::unique_lock<std::mutex> lock(state.mutex);
  while (!handler->stopped_.load() && state.owner == handler.get() &&
         std::chrono::steady_clock::now() < state.deadline) {
    handler->delayWake_.wait_until(lock, state.deadline);
  }
  if (state.owner != handler.get()) return;
  if (!handler->stopped_.load() && handler->callback_) handler->callback_(state.trigger);
  state.owner = nullptr;
}

void RuvodiSSOHandler::Stop() {
  std::lock_guard<std::mutex> control(controlMutex_);
  std::shared_ptr<ruvodi::internal::RuvodiFileWatcher> watcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    watcher = watcher_;
  }
  if (watcher) watcher->StopWatching();
  if (watcherTask_.valid()) watcherTask_.get();
  {
    // Waits for a callback in progress; a delayed thread that has not got
    // this far sees the stopped flag once woken.
    std::lock_guard<std::mutex> lock(ssoDelayedCallbackState().mutex);
  }
  delayWake_.notify_all();
}

}  // namespace zaruz::ruvodicontroller
