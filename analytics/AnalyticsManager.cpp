/*
 * Carries an event from registration to its HTTP POST. registerEvent stores it under a handle,
 * addEventProperty fills it through that handle, and submitEvent either queues it on the sender or
 * calls the concrete manager's postEvents on the caller's thread; SendEvent performs the exchange.
 * The registry owns the event until removeEvent, so the sender works with plain pointers. Where
 * locks nest, the order is lifecycle, sender, settings; the registry lock is not held while
 * another of them is taken.
 */
#include "analytics/AnalyticsManager.h"

#include <cstring>
#include <thread>

#include "analytics/AnalyticsHelpers.h"
#include "analytics/AnalyticsLog.h"
#include "analytics/AsynchEventProcessor.h"
#include "analytics/ZovWorkflowId.h"
#include "core/HTTPConnector.h"
#include "core/HTTPConnectorResponse.h"

namespace AnalyticsFramework {

using zevozo::kLogDebug;
using zevozo::kLogError;
using zevozo::kLogInfo;
using zevozo::kLogTrace;

int PostWithHTTPConnector(const zevozo::HTTPConnectorRequest& request,
                          const ProxyCredentials& proxy, zevozo::Logger* logger,
                          std::string* responseBody) {
  // Each call has its own connector, so the sender's worker and a submitting thread can post at
  // the same time without sharing one.
  zevozo::HTTPConnector connector;
  if (!proxy.user.empty()) connector.setProxyCredentials(proxy.user, proxy.password);
  connector.setLogger(logger);
  zevozo::HTTPHeaderMap responseHeaders;
  return connector.SendHTTPRequest(request, &responseHeaders, responseBody);
}

AnalyticsManager::AnalyticsManager(bool batch)
    : batch_(batch),
      poster_(PostWithHTTPConnector),
      sleeper_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

AnalyticsManager::~AnalyticsManager() {
  // The concrete manager has stopped the sender already; this only covers a
  // sender that never had a worker.
  stopSender();
}

int AnalyticsManager::setHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  endpointBase_ = "https://" + host;
  return kAnalyticsOK;
}

void AnalyticsManager::setEndpoint(const std::string& baseUrl, const std::string& path) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  endpointBase_ = baseUrl;
  endpointPath_ = path;
}

std::string AnalyticsManager::endpointBase() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return endpointBase_;
}

std::string AnalyticsManager::endpointPath() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return endpointPath_;
}

int AnalyticsManager::setProxyCredentials(const char* user, const char* password) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // Null keeps the old text, whereas "" replaces it; with an empty user PostWithHTTPConnector sets
  // no credentials on its connector.
  if (user) proxy_.user = user;
  if (password) proxy_.password = password;
  return kAnalyticsOK;
}

ProxyCredentials AnalyticsManager::proxyCredentials() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return proxy_;
}

zevozo::Logger* AnalyticsManager::logger() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return logger_;
}

void AnalyticsManager::setLogger(zevozo::Logger* logger) {
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    logger_ = logger;
  }
  // Taken only after the settings lock is released: makeSender reads the logger while holding
  // senderMutex_, so nesting the two the other way round here could deadlock.
  std::lock_guard<std::mutex> lock(senderMutex_);
  if (sender_) sender_->setLogger(logger);
}

void AnalyticsManager::setHttpPoster(HttpPoster poster) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  // An empty function brings back the default, so SendEvent can call its copy without checking it.
  poster_ = poster ? std::move(poster) : HttpPoster(PostWithHTTPConnector);
}

void AnalyticsManager::setSleeper(Sleeper sleeper) {
  if (!sleeper) return;
  std::lock_guard<std::mutex> lock(settingsMutex_);
  sleeper_ = std::move(sleeper);
}

void AnalyticsManager::setRepeatWait(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  repeatWait_ = wait;
}

void AnalyticsManager::setWorkflowIdSource(WorkflowIdSource source) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  workflowIdSource_ = std::move(source);
}

std::string AnalyticsManager::workflowId() const {
  WorkflowIdSource source;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    source = workflowIdSource_;
  }
  // Called on a copy outside the lock, so a source may itself use this manager's settings.
  return source ? source() : getZovWorkflowID(0);
}

void AnalyticsManager::waitBeforeRepeat() {
  Sleeper sleeper;
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    sleeper = sleeper_;
    wait = repeatWait_;
  }
  // The wait happens without the lock; sleeping under it would hold up each setter and the start
  // of other threads' posts.
  sleeper(wait);
}

void AnalyticsManager::makeSender(bool withWorker) {
  std::lock_guard<std::mutex> life(lifecycleMutex_);
  std::lock_guard<std::mutex> lock(senderMutex_);
  // An existing sender is kept even if it has no worker, so startSender after
  // startSenderWithoutWorker changes nothing.
  if (sender_) return;
  sender_ = std::make_unique<AsynchEventProcessor>(*this, withWorker);
  sender_->setLogger(logger());
}

void AnalyticsManager::startSender() { makeSender(true); }

void AnalyticsManager::startSenderWithoutWorker() { makeSender(false); }

void AnalyticsManager::stopSender() {
  std::lock_guard<std::mutex> life(lifecycleMutex_);
  std::unique_ptr<AsynchEventProcessor> sender;
  {
    std::lock_guard<std::mutex> lock(senderMutex_);
    // Taken out under the lock but destroyed after it is released. The destructor may wait through
    // several posts, and submits made meanwhile find no sender and are refused instead of
    // blocking.
    sender = std::move(sender_);
  }
  sender.reset();  // posts what is queued, then joins the worker
}

bool AnalyticsManager::hasSender() const {
  std::lock_guard<std::mutex> lock(senderMutex_);
  return sender_ != nullptr;
}

int AnalyticsManager::flush(int seconds) {
  std::lock_guard<std::mutex> life(lifecycleMutex_);
  AsynchEventProcessor* sender = nullptr;
  {
    std::lock_guard<std::mutex> lock(senderMutex_);
    sender = sender_.get();
  }
  // Runs with senderMutex_ free, so other threads can still queue events during the wait; those
  // count as queued too and may be discarded at the limit.
  if (sender) sender->flush(seconds);
  return kAnalyticsOK;
}

int AnalyticsManager::registerEvent(std::unique_ptr<AnalyticsEvent> event, const char** handle) {
  std::string guid;
  if (!event || !generateLowerCaseGuid(guid)) return kAnalyticsGuidOrProperty;
  Registered entry;
  // The handle gets a heap buffer of its own because its address is the registry key and must
  // survive moving the entry into the map. A GUID of 36 characters takes 37 bytes with its NUL.
  entry.handle.reset(new char[guid.size() + 1]);
  std::memcpy(entry.handle.get(), guid.c_str(), guid.size() + 1);
  entry.item = std::make_unique<AnalyticsData>();
  entry.item->handle = entry.handle.get();
  event->setGuid(entry.handle.get());
  entry.item->event = std::move(event);
  const char* key = entry.handle.get();
  if (handle) *handle = key;
  AnalyticsLog(logger(), kLogInfo, "", "Event Guid generated is: '%s'", key);
  std::lock_guard<std::mutex> lock(registryMutex_);
  registry_.emplace(key, std::move(entry));
  return kAnalyticsOK;
}

AnalyticsData* AnalyticsManager::findItem(const char* handle) const {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> lock(registryMutex_);
  auto it = registry_.find(handle);
  // The item is used after the lock is gone. Other insertions and removals do not move it, but
  // removing this very handle frees it, so a caller must not let that happen while it works on the
  // item.
  return it == registry_.end() ? nullptr : it->second.item.get();
}

size_t AnalyticsManager::registeredEventCount() const {
  std::lock_guard<std::mutex> lock(registryMutex_);
  return registry_.size();
}

int AnalyticsManager::addEventProperty(const char* handle, const char* name, const char* value) {
  AnalyticsData* item = findItem(handle);
  if (!item) {
    AnalyticsLog(logger(), kLogInfo, "", "There is no event with eventguid '%s'",
                 handle ? handle : "");
    return kAnalyticsUnknownEvent;
  }
  if (!item->event->setProperty(name, value)) {
    AnalyticsLog(logger(), kLogError, "",
                 "Adding Property '%s' with value '%s' for eventguid '%s' failed",
                 name ? name : "", value ? value : "", handle);
    return kAnalyticsGuidOrProperty;
  }
  return kAnalyticsOK;
}

int AnalyticsManager::submitEvent(const char* sendTarget, const char* handle, int mode) {
  if (!handle) return kAnalyticsMissingArgument;
  AnalyticsData* item = findItem(handle);
  if (!item) {
    AnalyticsLog(logger(), kLogError, "",
                 "Invalid Event to be send. There is no event with GUID: '%s'", handle);
    return kAnalyticsUnknownEvent;
  }
  // Stored before the item is queued, since takeNext groups by it and the worker may post and free
  // the item as soon as enqueue has added it. For the same reason the queued path does not touch
  // the item afterwards.
  item->sendTarget = sendTarget ? sendTarget : "";
  if (mode == kSubmitQueued) {
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(senderMutex_);
      // The lock covers both the check and the call, so stopSender cannot take the sender away
      // between them.
      queued = sender_ && sender_->enqueue(item);
    }
    if (queued) return kAnalyticsOK;
    // A refused event is gone as well: the caller's handle is dead after any submit that found its
    // event, whatever the result, and cannot be used to try again.
    removeEvent(handle);
    return kAnalyticsFailed;
  }
  // A batch of one, even in a manager that groups queued events.
  int result = postEvents({item});
  removeEvent(handle);
  return result;
}

int AnalyticsManager::removeEvent(const char* handle) {
  if (!handle) return kAnalyticsOK;
  // Declared outside the locked block so that the event is destroyed after the registry lock is
  // released.
  Registered removed;
  {
    std::lock_guard<std::mutex> lock(registryMutex_);
    auto it = registry_.find(handle);
    if (it == registry_.end()) return kAnalyticsOK;
    removed = std::move(it->second);
    registry_.erase(it);
  }
  return kAnalyticsOK;  // `removed` frees the item, its event and the handle here
}

int AnalyticsManager::SendEvent(std::string* responseBody, const std::string& body,
                                const zevozo::QueryParameters& query,
                                const zevozo::HTTPHeaderMap& headers) {
  zevozo::HTTPConnectorRequest request;
  HttpPoster poster;
  ProxyCredentials proxy;
  zevozo::Logger* log = nullptr;
  {
    // Copied in one go, so a post sees one consistent set of settings and the lock is not held
    // during an exchange given a 30 second timeout. The logger is copied only as a pointer and
    // must outlive the post.
    std::lock_guard<std::mutex> lock(settingsMutex_);
    request.baseUrl = endpointBase_;
    request.path = zevozo::HTTPConnector::buildURLWithQueryParameters(endpointPath_, query);
    poster = poster_;
    proxy = proxy_;
    log = logger_;
  }
  request.method = "POST";
  request.headers = headers;
  request.body = body;
  request.timeoutSeconds = kPostTimeoutSeconds;
  AnalyticsLog(log, kLogTrace, "", "Sending event: %s", body.c_str());
  std::string ignored;
  // The poster gets a real string for the body even when the caller wants none.
  int result = poster(request, proxy, log, responseBody ? responseBody : &ignored);
  if (result == zevozo::kHTTPConnectorOK) {
    AnalyticsLog(log, kLogDebug, "", "Events sent successfully");
    return kAnalyticsOK;
  }
  AnalyticsLog(log, kLogError, "", "SendEvent failed. HTTPConnectorResponse is : %d", result);
  if (result == zevozo::kHTTPConnectorTimeout) return kAnalyticsTimedOut;
  // Only a proxy that asked for credentials and was not answered counts as a
  // proxy refusal; credentials it rejected (191) are a failure like any other.
  if (result == zevozo::kHTTPConnectorProxyAuthRequired) return kAnalyticsProxyAuth;
  return kAnalyticsFailed;
}

}  // namespace AnalyticsFramework
