#pragma once
// AnalyticsManager: what the Zozov and ingest managers share. It registers
// events under handles, queues them on its sender (AsynchEventProcessor) or
// posts them at once, and makes the one HTTP POST of a post (SendEvent).
//
// Handles: a handle is the manager's own NUL-terminated copy of the event's
// GUID, and the registry is keyed by that pointer, not by its text: another
// buffer holding the same text is not a handle. It stays valid until the event
// is unregistered (after its post, a refused queueing, or the manager's end).
//
// Order of use: initialise (the concrete manager sets the endpoint and starts
// the sender), then create, fill and submit events from any thread; at the end
// flush with a time limit and stopSender, then destroy the manager. A concrete
// manager calls stopSender in its own destructor, before its part of the
// object is gone, since the sender's worker calls postEvents.
//
// Threads: every member may be called from any thread. The registry has its
// own lock, held for single look-ups, insertions and removals; the proxy
// credentials and transport settings have another, and each post works on a
// copy of them. An event's properties are not locked: its creator is its only
// writer until it submits it.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/AnalyticsData.h"
#include "analytics/AnalyticsResult.h"
#include "core/HTTPConnectorRequest.h"
#include "core/Logger.h"
#include "core/StringUtils.h"

namespace AnalyticsFramework {

class AsynchEventProcessor;

struct ProxyCredentials {
  std::string user;
  std::string password;
};

// One HTTP exchange: (request, proxy credentials, logger or null, out response
// body) -> the connector's result (core/HTTPConnectorResponse.h).
using HttpPoster = std::function<int(const zevozo::HTTPConnectorRequest& request,
                                     const ProxyCredentials& proxy, zevozo::Logger* logger,
                                     std::string* responseBody)>;
// The default poster: one HTTPConnector per exchange.
int PostWithHTTPConnector(const zevozo::HTTPConnectorRequest& request,
                          const ProxyCredentials& proxy, zevozo::Logger* logger,
                          std::string* responseBody);

// How the managers wait between a post and its repeat (1 s).
using Sleeper = std::function<void(std::chrono::milliseconds)>;

class AnalyticsManager {
 public:
  static constexpr int kPostTimeoutSeconds = 30;
  static constexpr std::chrono::milliseconds kRepeatWait{1000};

  // batch: the sender groups queued events that share a send target.
  explicit AnalyticsManager(bool batch);
  virtual ~AnalyticsManager();
  AnalyticsManager(const AnalyticsManager&) = delete;
  AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  // Endpoint base "https://" + host.
  int setHost(const std::string& host);
  // Base (scheme, host, port, no trailing "/") and path (may hold a query).
  void setEndpoint(const std::string& baseUrl, const std::string& path);
  std::string endpointBase() const;
  std::string endpointPath() const;

  // Stores each text that is given (not null); the other stays. 0.
  int setProxyCredentials(const char* user, const char* password);
  ProxyCredentials proxyCredentials() const;

  // 0; -7 for an unknown handle; -2 when the event refuses the property.
  int addEventProperty(const char* handle, const char* name, const char* value);
  // -3 without a handle, -7 for an unknown one. kSubmitQueued: the sender takes
  // the event (0), or it is unregistered and -1 returned when there is no
  // sender or it refuses. Other modes: posted on this thread, unregistered, and
  // the post's result returned.
  int submitEvent(const char* sendTarget, const char* handle, int mode);
  // Unregisters and frees the event; unknown handles are ignored. 0.
  int removeEvent(const char* handle);
  // One POST of `body` to the endpoint (query parameters appended unescaped) with
  // the given header fields: 0, or -5 (connector result 2), -9 (the proxy wants
  // credentials: results 190 and 191), -1 (anything else).
  int SendEvent(std::string* responseBody, const std::string& body,
                const zevozo::QueryParameters& query, const zevozo::HTTPHeaderMap& headers);
  // The sender's flush (AsynchEventProcessor::flush). 0.
  int flush(int seconds);

  // Posts one batch (or one event): the concrete manager's request.
  virtual int postEvents(const std::vector<AnalyticsData*>& items) = 0;

  bool isBatch() const { return batch_; }
  zevozo::Logger* logger() const;
  void setLogger(zevozo::Logger* logger);

  // Starts the sender (once; a second call keeps the first). Stops it: waits
  // until it posted what is queued, then deletes it; later queued submits are
  // refused. Both may be called again safely.
  void startSender();
  void stopSender();
  bool hasSender() const;
  // The sender's worker could not be started (tests): a sender that refuses.
  void startSenderWithoutWorker();

  // Transport and waits, for tests and deployments (defaults: HTTPConnector,
  // real sleeping, 1 s).
  void setHttpPoster(HttpPoster poster);
  void setSleeper(Sleeper sleeper);
  void setRepeatWait(std::chrono::milliseconds wait);
  // Where the posts read the persisted workflow id of kind 0, braces included
  // (default: getZovWorkflowID(0)).
  using WorkflowIdSource = std::function<std::string()>;
  void setWorkflowIdSource(WorkflowIdSource source);

  // Number of registered events (created and not yet unregistered).
  size_t registeredEventCount() const;

 protected:
  // Registers the event under a new handle (written to *handle): 0, or -2 when
  // no GUID can be made (the event is dropped).
  int registerEvent(std::unique_ptr<AnalyticsEvent> event, const char** handle);
  // The item registered under the handle, or null.
  AnalyticsData* findItem(const char* handle) const;
  // Waits the repeat wait (through the sleeper).
  void waitBeforeRepeat();
  std::string workflowId() const;

 private:
  struct Registered {
    std::unique_ptr<char[]> handle;
    std::unique_ptr<AnalyticsData> item;
  };
  void makeSender(bool withWorker);

  const bool batch_;

  mutable std::mutex settingsMutex_;  // endpoint, proxy, logger, poster, sleeper
  std::string endpointBase_;
  std::string endpointPath_;
  ProxyCredentials proxy_;
  zevozo::Logger* logger_ = nullptr;
  HttpPoster poster_;
  Sleeper sleeper_;
  std::chrono::milliseconds repeatWait_ = kRepeatWait;
  WorkflowIdSource workflowIdSource_;

  mutable std::mutex registryMutex_;
  std::map<const char*, Registered> registry_;  // keyed by handle identity

  // The sender pointer is read by submits under senderMutex_ (short: one
  // enqueue); flush and stopSender also hold lifecycleMutex_, so a flush never
  // runs on a sender that is being deleted.
  std::mutex lifecycleMutex_;
  mutable std::mutex senderMutex_;
  std::unique_ptr<AsynchEventProcessor> sender_;
};

}  // namespace AnalyticsFramework
