/*
 * Carries events from the reporting threads to one worker, which gathers them into batches and
 * posts them as JSON. The queue, state and waits live in one shared block outside the instance, so
 * the static calls work whether or not an instance exists. StartIngest has to come first: it reads
 * the settings, makes the instance and starts the worker, and until that worker has set Running,
 * AddEvent drops what it is given. ForcePost uses the same body and post steps but runs them on
 * the caller's thread, past the queue and the repeated-read filter.
 */
#include "client/controller/RuvodiIngestManager.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiIngestConfig.h"
#include "client/controller/RuvodiIngestFactories.h"
#include "client/controller/RuvodiIngestTexts.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/RuvodiStatusCode.h"
#include "client/controller/ThreadWrapper.h"
#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/IdentityMgtSystemConnector.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "client/platform/StorageManager.h"
#include "core/JsonDocument.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kIngestManagerTag[] = " RuvodiIngestManager";
constexpr char kIngestSettingsFile[] = "RuvodiClient_Ingest.ruvodiconfig";
constexpr char kIngestWorkerName[] = "ProcessRuvodiIngestEvents";

// What outlives any one instance. Never freed: factories may report late in
// the process's exit.
struct IngestManagerShared {
  std::mutex queueMutex;  // the queue, and every change of the state the worker waits on
  std::condition_variable wake;
  std::deque<std::shared_ptr<RuvodiIngestEvent>> queue;
  // Atomic so that GetState and IsRunning can read it without the queue lock.
  std::atomic<int32_t> state{RuvodiIngestManager::kInitialization};
  // Kept apart from the state because ForcePost looks only at this flag: it may post in state 3,
  // but not while this is set.
  std::atomic<bool> disabled{false};
  // Guards only the pointer below. The instance must not be destroyed while this is held; see
  // Shutdown.
  std::mutex instanceMutex;
  std::shared_ptr<RuvodiIngestManager> instance;
  std::atomic<int64_t> batchWaitMs{RuvodiIngestManager::kDefaultBatchWait.count()};
  std::atomic<int64_t> idleWaitMs{RuvodiIngestManager::kDefaultIdleWait.count()};
};

IngestManagerShared& ingestShared() {
  static auto* shared = new IngestManagerShared();
  return *shared;
}

void setIngestState(int32_t state) {
  auto& s = ingestShared();
  {
    // Without the lock the change could fall between the worker's test of its condition and the
    // start of its wait; the notification would then reach nobody and the worker could sleep on
    // for up to an hour.
    std::lock_guard<std::mutex> lock(s.queueMutex);
    s.state = state;
  }
  s.wake.notify_all();
}

bool ingestRunningNow() {
  auto& s = ingestShared();
  return s.state == RuvodiIngestManager::kRunning && !s.disabled;
}

// Shuts the manager down when the process ends, so that its worker is joined.
struct IngestExitGuard {
  ~IngestExitGuard() { RuvodiIngestManager::Shutdown(); }
};

// The cached access token of the stored principal (no network call), or the
// failure as a status.
int ingestAccessToken(std::string& token) {
  token.clear();
  // This value is what the caller gets when there is no principal manager, no usable principal or
  // no connector.
  int result = zaruz::ruvodi::kDovUnknownError;
  std::unique_ptr<UserPrincipalEntity> principal;
  if (auto principals = RuvodiLibFactory::GetInstance()->MakePrincipalManager()) {
    int status = 0;
    principal = principals->GetPrincipal(status);
    // A principal returned along with a failure status is discarded, so its device token is not
    // used.
    if (status != 0) principal.reset();
  }
  auto connector = RuvodiLibFactory::MakeIdentityConnector("", "", "");
  if (principal && connector) {
    std::string cached;
    result = ConnectorStatusToRuvodiStatus(connector->FetchCachedAccessToken(principal->GetDeviceToken(), cached));
    if (result == zaruz::ruvodi::kSuccess) token = cached;
  }
  if (result != zaruz::ruvodi::kSuccess)
    RuvodiLog(kIngestManagerTag, kLogError, std::to_string(result).c_str(), "%s : Failed to fetch access token",
              "GetAccessToken");
  return result;
}

}  // namespace

// A new instance puts the state back to 0, whatever an earlier start or shutdown left, because the
// worker moves to Running only from 0.
RuvodiIngestManager::RuvodiIngestManager() { ingestShared().state = kInitialization; }

RuvodiIngestManager::~RuvodiIngestManager() {
  setIngestState(kShutdown);
  // Events still queued at this point are dropped, not posted.
  CleanEventQ();
  ingestShared().wake.notify_all();
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s :  Ingest manager destroyed successfully.", "~RuvodiIngestManager");
  // The worker runs on this object's members, so they must outlive it. The future is not valid if
  // StartIngestService never launched a worker, and waiting on it then would be undefined.
  if (worker_.valid()) worker_.wait();
}

std::shared_ptr<RuvodiIngestManager> RuvodiIngestManager::GetInstance() {
  // Built on the first call, so a process that never makes an instance has no shutdown at exit.
  // Its destructor still finds the shared block, which is never freed.
  static IngestExitGuard exitGuard;
  auto& s = ingestShared();
  std::shared_ptr<RuvodiIngestManager> instance;
  bool made = false;
  {
    // Nothing under the instance lock may log: reporters hold storage and
    // logging locks when they ask whether ingest runs.
    std::lock_guard<std::mutex> lock(s.instanceMutex);
    if (!s.instance) {
      s.instance = std::make_shared<RuvodiIngestManager>();
      made = true;
    }
    instance = s.instance;
  }
  if (made) RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s : Initializing Ingest Manager", "RuvodiIngestManager");
  return instance;
}

// Never creates the instance, unlike GetInstance. The answer can be out of date by the time the
// caller acts on it.
bool RuvodiIngestManager::IsRunning() {
  auto& s = ingestShared();
  {
    std::lock_guard<std::mutex> lock(s.instanceMutex);
    if (!s.instance) return false;
  }
  return ingestRunningNow();
}

int32_t RuvodiIngestManager::GetState() { return ingestShared().state; }

std::string RuvodiIngestManager::GetStateText(int32_t state) {
  switch (state) {
    case kInitialization: return "Initialization";
    case kRunning: return "Running";
    case kPause: return "Pause";
    case kShutdown: return "Shutdown";
    // State 4 has no text of its own and comes out as "4".
    default: return std::to_string(state);
  }
}

bool RuvodiIngestManager::IsDisabled() { return ingestShared().disabled; }

void RuvodiIngestManager::StartIngest(int32_t operatingMode) {
  if (operatingMode == 1 || operatingMode == 5) {
    // Must run before IsDisabled is asked, since it sets the flag that call returns.
    LoadIngestSettings();
    if (IsDisabled()) {
      setIngestState(kDisabled);
      RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s :  Ingest service is disabled", "StartIngest");
    } else {
      GetInstance()->StartIngestService();
    }
  } else {
    setIngestState(kDisabled);
  }
  RuvodiIngestConfig::GetInstance().SetOperatingMode(operatingMode);
}

// Each early return leaves the disabled flag as it was, which is false at process start. A missing
// folder or file, or text that is not JSON, therefore does not switch ingest off.
void RuvodiIngestManager::LoadIngestSettings() {
  std::string folder;
  if (OSUtils::GetRuvodiDataFolder(folder) != 0) return;
  const std::string path = folder + "/" + kIngestSettingsFile;
  if (OSUtils::CheckFileExists(path) != 0) return;
  // The user's folder: read as the user's own regular file (OSUtils::ReadFile).
  std::string text;
  if (!OSUtils::ReadFile(path, text)) return;
  // Keeps what stands before the first 0xFF byte. With no such byte find gives npos and the whole
  // text stays.
  text = text.substr(0, text.find('\xff'));
  Json::Value settings;
  if (!zevozo::ParseJsonDocument(text, settings)) return;
  try {
    // The conversion throws for a value that has no truth value, such as the text "yes", and get
    // throws when the document is an array; both end in the handler with ingest enabled. A missing
    // member gives false.
    ingestShared().disabled = settings.get("disableIngestService", false).asBool();
  } catch (const std::exception&) {
    ingestShared().disabled = false;
    RuvodiLog(kIngestManagerTag, kLogError, "", " %s : Error - Ingest service config is invalid.",
              "LoadIngestSettings");
  }
}

void RuvodiIngestManager::StartIngestService() {
  // A valid future means this instance already has its worker, so a second StartIngest does not
  // launch another.
  if (worker_.valid() || IsDisabled()) return;
  proxyReadReported_ = false;
  InstallIngestSink(std::make_shared<RuvodiIngestEventSink>());
  // The state becomes Running on the new thread, not here, so events reported before that thread
  // gets going are dropped by AddEvent.
  worker_ = ThreadWrapper::RunAsync(
      [this] {
        auto& s = ingestShared();
        {
          // A shutdown that came first stays.
          std::lock_guard<std::mutex> lock(s.queueMutex);
          int32_t expected = kInitialization;
          // Changes the state only if it is still 0. If Shutdown has already set 3, it stays 3 and
          // the worker's loop ends without a pass.
          s.state.compare_exchange_strong(expected, s.disabled ? kPause : kRunning);
        }
        // Called after the block above has released the queue lock, because the loop takes the
        // same non-recursive mutex.
        ProcessRuvodiIngestEvents();
      },
      kIngestWorkerName);
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s :  Ingest manager started.", "StartIngestService");
}

void RuvodiIngestManager::Shutdown() {
  auto& s = ingestShared();
  // Set before the instance is detached, so new events are refused while the rest of the shutdown
  // runs.
  setIngestState(kShutdown);
  std::shared_ptr<RuvodiIngestManager> detached;
  {
    std::lock_guard<std::mutex> lock(s.instanceMutex);
    detached = std::move(s.instance);
  }
  // Skipped when no instance was there, so a repeated call, such as the one at process exit, only
  // sets the state and logs.
  if (detached) InstallIngestSink(nullptr);
  // Runs the destructor here unless a caller of GetInstance still holds a reference. The instance
  // lock must be free by now: the worker's own storage reads can call IsRunning, which takes that
  // lock, while the destructor waits for the worker, so holding it would deadlock.
  detached.reset();
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s :  Ingest manager shutdown.", "Shutdown");
}

void RuvodiIngestManager::CleanEventQ() {
  auto& s = ingestShared();
  {
    std::lock_guard<std::mutex> lock(s.queueMutex);
    s.queue.clear();
  }
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s : Cleared Ingest Event", "CleanEventQ");
}

void RuvodiIngestManager::AddEvent(const std::shared_ptr<RuvodiIngestEvent>& event) {
  if (event && IsRunning()) Enqueue(event);
}

// Does not look at the state; AddEvent does that. With 1001 events queued, the front one goes
// before the new one is appended, so the size stays at 1001 and the producer never waits for room.
void RuvodiIngestManager::Enqueue(const std::shared_ptr<RuvodiIngestEvent>& event) {
  auto& s = ingestShared();
  {
    std::lock_guard<std::mutex> lock(s.queueMutex);
    while (s.queue.size() >= kQueueBound) s.queue.pop_front();
    s.queue.push_back(event);
  }
  s.wake.notify_one();
}

// Copies the pointers and leaves the queue as it is. Events the worker has already moved into its
// batch are not included.
RuvodiIngestManager::Batch RuvodiIngestManager::QueuedEvents() {
  auto& s = ingestShared();
  std::lock_guard<std::mutex> lock(s.queueMutex);
  return Batch(s.queue.begin(), s.queue.end());
}

// Blocks the caller for the whole post, and the outcome is only logged, not returned.
void RuvodiIngestManager::ForcePost(const std::shared_ptr<RuvodiIngestEvent>& event) {
  if (event && !IsDisabled()) ForcePostRuvodiIngestEvents(event);
}

void RuvodiIngestManager::ForcePostRuvodiIngestEvents(const std::shared_ptr<RuvodiIngestEvent>& event) {
  const int result = PostRuvodiIngestEventToPulsewell(GetEventRequestBody(Batch{event}));
  LogPostOutcome("ForcePostRuvodiIngestEvents", result);
}

// Only logs; no result leads to another post. kNoConfiguration has no case of its own and is
// logged as unknown.
void RuvodiIngestManager::LogPostOutcome(const char* method, int result) {
  switch (result) {
    case kPosted:
      break;
    case kNoRequest:
    case kRequestFailed:
      RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s :  Ingest manager encountered HTTP request error. Retrying...",
                method);
      break;
    case kRejected:
      RuvodiLog(kIngestManagerTag, kLogError, "", "%s : Error - Ingest manager  ecounter server error.", method);
      break;
    default:
      RuvodiLog(kIngestManagerTag, kLogError, "", "%s : Error - Ingest manager  ecounter unknown error.", method);
      break;
  }
}

std::string RuvodiIngestManager::GetEventRequestBody(const Batch& batch) {
  Json::Value events(Json::arrayValue);
  for (const auto& event : batch) {
    if (!event) {
      RuvodiLog(kIngestManagerTag, kLogError, "", "%s : Error - Event is null", "GetEventRequestBody");
      // Null entries are skipped, so a batch of nothing else gives an empty "events" array.
      continue;
    }
    Json::Value object(Json::objectValue);
    event->ToJson(object);
    events.append(object);
  }
  Json::Value body(Json::objectValue);
  body["events"] = events;
  return Json::writeString(Json::StreamWriterBuilder(), body);
}

int RuvodiIngestManager::PostRuvodiIngestEventToPulsewell(const std::string& body) {
  std::string token;
  // A failure here does not stop the post: the token is then empty and the request goes out
  // without an Authorization header. The result serves only as the code in the log line below.
  const int tokenResult = ingestAccessToken(token);
  auto config = RuvodiLibFactory::GetLibConfig();
  if (!config) {
    RuvodiLog(kIngestManagerTag, kLogError, std::to_string(tokenResult).c_str(),
              "%s : Failed to submit Ingest Request", "PostRuvodiIngestEventToPulsewell");
    return kNoConfiguration;
  }
  HttpFieldList headers = {{"Content-Type", "application/json"},
                           {"Connection", "close"},
                           {"User-Agent", config->GetUserAgent()},
                           {"X-Api-Key", RuvodiIngestEvent::kProject}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  auto request = HttpRestConnectorForPost(config->GetIngestUrl(), headers, QueryPairs(), body);
  if (!request) {
    RuvodiLog(kIngestManagerTag, kLogError, "", "%s : Error - Http handle not define:",
              "PostRuvodiIngestEventToPulsewell");
    return kNoRequest;
  }
  if (auto storage = RuvodiLibFactory::GetInstance()->MakeStorageManager(1)) {
    std::string user, password;
    // The stored pair belongs to the workflow service's proxy.
    if (storage->GetProxyCredentials(user, password) == 0) {
      request->SetProxyCredentials(user, password,
                                   RuvodiLibFactory::MakeEndpointConfig()->GetWorkflowServiceBaseUrl());
    }
  }
  HttpRestResponseData response;
  const HttpRequestStatus status = SendHttpRequestSync(*request, response, kPostTimeoutSeconds, 0);
  // Tested apart from the other failures because here the body is searched for the service's own
  // message. The remaining statuses other than SUCCESS become kRequestFailed.
  if (status == HttpRequestStatus::CLIENT_ERROR) {
    RuvodiLog(kIngestManagerTag, kLogError, ParseIngestErrorResponse(response.body).c_str(),
              "%s : Submit ingest event Failed. Response Error code: %d", "PostRuvodiIngestEventToPulsewell",
              static_cast<int>(response.httpResponseCode));
    return kRejected;
  }
  if (status != HttpRequestStatus::SUCCESS) {
    RuvodiLog(kIngestManagerTag, kLogError, std::to_string(static_cast<int>(status)).c_str(),
              "%s : Error - Submit ingest event Failed with Error code:", "PostRuvodiIngestEventToPulsewell");
    return kRequestFailed;
  }
  RuvodiLog(kIngestManagerTag, kLogDebug, "", "%s : Submit ingest event success", "PostRuvodiIngestEventToPulsewell");
  return kPosted;
}

std::string RuvodiIngestManager::ParseIngestErrorResponse(const std::string& body) {
  if (body.empty()) return {};
  Json::Value answer;
  if (!zevozo::ParseJsonDocument(body, answer)) return {};
  // The object checks come before each member access because jsoncpp throws when a text or number
  // is indexed by name. A message that is itself an object or array makes asString throw and gives
  // "", while a message of 42 gives "42".
  try {
    if (!answer.isObject()) return {};
    const Json::Value& response = answer["error-response"];
    if (!response.isObject()) return {};
    const Json::Value& message = response["message"];
    return message.isNull() ? std::string() : message.asString();
  } catch (const std::exception&) {
    return {};
  }
}

void RuvodiIngestManager::SetWaits(std::chrono::milliseconds batchWait, std::chrono::milliseconds idleWait) {
  auto& s = ingestShared();
  {
    // New values count from the worker's next wait; one already under way keeps the deadline it
    // started with.
    std::lock_guard<std::mutex> lock(s.queueMutex);
    s.batchWaitMs = batchWait.count();
    s.idleWaitMs = idleWait.count();
  }
  s.wake.notify_all();
}

void RuvodiIngestManager::ResetForTesting() {
  auto& s = ingestShared();
  {
    std::lock_guard<std::mutex> lock(s.instanceMutex);
    if (s.instance) return;
  }
  std::lock_guard<std::mutex> lock(s.queueMutex);
  s.queue.clear();
  s.state = kInitialization;
  s.disabled = false;
}

bool RuvodiIngestManager::FilterRepeatedReads(Batch& batch) {
  auto isPrincipalRead = [](const std::shared_ptr<RuvodiIngestEvent>& e) {
    return e && e->GetEventType() == kIngestEventStorage && e->GetSubtype() == kIngestSubtypeGetPrincipal;
  };
  auto isProxyRead = [](const std::shared_ptr<RuvodiIngestEvent>& e) {
    return e && e->GetEventType() == kIngestEventStorage &&
           (e->GetSubtype() == kIngestSubtypeGetProxyUsername || e->GetSubtype() == kIngestSubtypeGetProxyPwd);
  };
  // Both kinds are noted before anything is removed, since the flags set at the end must reflect
  // the batch as it came in.
  bool hasPrincipalRead = false, hasProxyRead = false;
  for (const auto& e : batch) {
    hasPrincipalRead = hasPrincipalRead || isPrincipalRead(e);
    hasProxyRead = hasProxyRead || isProxyRead(e);
  }
  // The flags tested here are those left by earlier calls, so reads within one batch do not remove
  // each other. For a batch of principal read, workflow and principal read with both flags clear,
  // nothing is removed and principalReadReported_ becomes true; a later batch then loses its
  // principal reads but keeps its proxy reads.
  if ((hasPrincipalRead || hasProxyRead) && (principalReadReported_ || proxyReadReported_)) {
    Batch kept;
    for (auto& e : batch) {
      // Each kind is judged by its own flag, and other events stay. User name and password reads
      // share the proxy flag, so having seen one also removes the other later.
      if (isPrincipalRead(e) ? !principalReadReported_ : isProxyRead(e) ? !proxyReadReported_ : true)
        kept.push_back(std::move(e));
    }
    batch.swap(kept);
  }
  principalReadReported_ = principalReadReported_ || hasPrincipalRead;
  proxyReadReported_ = proxyReadReported_ || hasProxyRead;
  return !batch.empty();
}

void RuvodiIngestManager::ProcessRuvodiIngestEvents() {
  auto& s = ingestShared();
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s : Ingest Process - Started", "ProcessRuvodiIngestEvents");
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s :  Ingest manager State: %s ", "ProcessRuvodiIngestEvents",
            GetStateText(s.state).c_str());
  Batch batch;
  bool batchWaitElapsed = false;
  std::unique_lock<std::mutex> lock(s.queueMutex);
  while (s.state != kShutdown) {
    // The batch lives across passes, so this tops it up to 10 and leaves the rest queued. With 4
    // events in hand and 8 queued, 6 are taken and 2 remain.
    while (!s.queue.empty() && batch.size() < kBatchSize) {
      auto event = std::move(s.queue.front());
      s.queue.pop_front();
      if (event) batch.push_back(std::move(event));
    }
    // Nothing is held while posting: the post's own storage reads enqueue.
    lock.unlock();
    // The filter stands first so that it runs on each pass, even when the batch is not yet due. It
    // needs no lock, as its flags belong to the worker.
    if (FilterRepeatedReads(batch) && (batchWaitElapsed || batch.size() >= kBatchSize)) {
      const Batch posted = batch;
      LogPostOutcome("ProcessRuvodiIngestEvents", PostRuvodiIngestEventToPulsewell(GetEventRequestBody(posted)));
      // Cleared whatever the result, so a failed post is not tried again and cannot hold up later
      // events.
      batch.clear();
      batchWaitElapsed = false;
    }
    lock.lock();
    // The state may have changed while the lock was released. Events still in the batch are
    // dropped on leaving.
    if (s.state == kShutdown) break;
    auto woken = [&s] { return !s.queue.empty() || s.state != kRunning || s.disabled; };
    if (!batch.empty() && ingestRunningNow()) {
      const auto wait = std::chrono::milliseconds(s.batchWaitMs.load());
      const auto start = std::chrono::steady_clock::now();
      // A new event ends this wait early and the next pass starts a full one. With the default 300
      // s, one event at 0 s and another at 200 s are due at about 500 s, not 300 s.
      s.wake.wait_for(lock, wait, woken);
      if (std::chrono::steady_clock::now() - start >= wait) batchWaitElapsed = true;
    } else if (ingestRunningNow()) {
      // Events that arrived during the post are taken on the next pass without waiting.
      if (s.queue.empty()) {
        s.wake.wait_for(lock, std::chrono::milliseconds(s.idleWaitMs.load()), woken);
        // Reached whether the idle wait ended by a new event or by time. Once the worker has run
        // out of events, principal and proxy reads count as new again.
        principalReadReported_ = false;
        proxyReadReported_ = false;
      }
    } else {
      // Paused or disabled: nothing to do until shut down or running again.
      s.wake.wait(lock, [&s] { return s.state == kShutdown || (s.state == kRunning && !s.disabled); });
    }
  }
  // Released before logging: reporters may hold logging locks when they enqueue, so logging under
  // the queue lock could deadlock.
  lock.unlock();
  RuvodiLog(kIngestManagerTag, kLogInfo, "", "%s : Ingest Process - Finished", "ProcessRuvodiIngestEvents");
}

}  // namespace zaruz::ruvodi::internal
