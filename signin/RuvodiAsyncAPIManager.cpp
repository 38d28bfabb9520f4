/*
 * Keeps a table of API calls by name, each entry holding an event, a text and a status, so that
 * one thread can wait for an answer another delivers. After addElement, one side calls
 * waitForAPIEvent while the other stores with setData or setError and then calls setEvent, which
 * is what wakes the waiter. The answer is read with getData and getError, and cleanResponse drops
 * the entry. One recursive mutex guards the table, the closed flag and the count of waiters.
 */
#include "signin/RuvodiAsyncAPIManager.h"

#include "core/ZevozoLog.h"
#include "core/ZevozoEvents.h"

namespace zzsignin {

namespace {
constexpr const char* kApiManagerComponent = "RuvodiAsyncAPIManager";
}

RuvodiAsyncAPIManager::ApiEntry::ApiEntry() : event(CreateEvnt()) {}

// Entries are shared, so a waiter that holds one keeps its event alive even after cleanResponse
// has erased the name; the last holder destroys it.
RuvodiAsyncAPIManager::ApiEntry::~ApiEntry() {
  if (event) DestroyEvent(event);
}

RuvodiAsyncAPIManager::RuvodiAsyncAPIManager() {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "RuvodiApiManager::RuvodiApiManager");
}

RuvodiAsyncAPIManager::~RuvodiAsyncAPIManager() {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "RuvodiApiManager::~RuvodiApiManager");
  close();
}

void RuvodiAsyncAPIManager::close() {
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // Set before the events are signalled, under the same lock, so that addElement can put in no
  // entry that this loop would miss.
  closed_ = true;
  for (auto& [name, entry] : table_) {
    if (entry->event) SetEvnt(entry->event);
  }
  // The wait gives up one level of the mutex so that waiters can get in and count themselves out.
  // A thread that already held the mutex when calling close() would keep them out and never
  // return.
  idle_.wait(lock, [this] { return waiters_ == 0; });
}

std::shared_ptr<RuvodiAsyncAPIManager::ApiEntry> RuvodiAsyncAPIManager::find(const std::string& api) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = table_.find(api);
  return it == table_.end() ? nullptr : it->second;
}

bool RuvodiAsyncAPIManager::addElement(const std::string& api) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside addElement for API %s", api.c_str());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A name in use is refused and its entry left as it was; cleanResponse must free the name before
  // it can be added again.
  if (closed_ || table_.count(api) != 0) return false;
  auto entry = std::make_shared<ApiEntry>();
  if (!entry->event) return false;
  table_.emplace(api, std::move(entry));
  return true;
}

int RuvodiAsyncAPIManager::waitForAPIEvent(const std::string& api, int timeoutMs) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside waitForAPIEvent for API %s",
            api.c_str());
  std::shared_ptr<ApiEntry> entry;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = table_.find(api);
    // An unknown name returns 2 at once, without being counted as a waiter.
    if (it == table_.end()) return 2;
    entry = it->second;
    // Counted under the same lock as the look-up, so close() cannot see zero waiters between the
    // two.
    ++waiters_;
  }
  // A close() that came between the look-up and here has already signalled
  // the event, and the set is kept until this wait consumes it.
  int result = WaitforEvent(entry->event, timeoutMs);
  // Notified under the lock: once no waiter is left the table may go.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  --waiters_;
  idle_.notify_all();
  return result;
}

bool RuvodiAsyncAPIManager::setData(const std::string& api, const std::string& text) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside setData for API %s", api.c_str());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto entry = find(api);
  if (!entry) return false;
  entry->data = text;
  return true;
}

bool RuvodiAsyncAPIManager::setError(const std::string& api, std::error_code status) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside setError for API %s", api.c_str());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto entry = find(api);
  if (!entry) return false;
  entry->status = status;
  return true;
}

std::string RuvodiAsyncAPIManager::getData(const std::string& api) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto entry = find(api);
  return entry ? entry->data : std::string();
}

std::error_code RuvodiAsyncAPIManager::getError(const std::string& api) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto entry = find(api);
  // An unknown name gives the default error code, which reads as success; checkEntry tells the two
  // apart.
  return entry ? entry->status : std::error_code();
}

bool RuvodiAsyncAPIManager::checkEntry(const std::string& api) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside checkEntry for API %s", api.c_str());
  return find(api) != nullptr;
}

bool RuvodiAsyncAPIManager::setEvent(const std::string& api) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside setEvent for API %s", api.c_str());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto entry = find(api);
  if (!entry) return false;
  SetEvnt(entry->event);
  return true;
}

bool RuvodiAsyncAPIManager::cleanResponse(const std::string& api) {
  ZevozoLog(zevozo::kLogInfo, kApiManagerComponent, "Inside cleanResponse for API %s", api.c_str());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!checkEntry(api)) return false;
  table_.erase(api);
  return true;
}

}  // namespace zzsignin
