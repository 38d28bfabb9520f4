/*
 * Runs HTTP requests synchronously with retries and lets other threads stop them. The connector
 * functions build a request and fill its parameters; SendHttpRequestSync lists it as in flight,
 * repeats the exchange after timeouts and network errors while retries remain, then takes it off
 * the list. Sends and cancels meet in one process-wide state: the shutdown flag, its condition and
 * the deadlines of waiting retries go with one mutex, the in-flight list with another. Nothing
 * here clears the shutdown flag once it is set.
 */
#include "client/platform/HttpRequest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "client/platform/HttpRequestCurl.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kHttpRequestComponent[] = "HttpRequest";
constexpr int64_t kLongestRetryWaitMillis = 5000;

// Process-wide, never freed: a send or a cancel may still run while static
// objects are destroyed at exit.
struct HttpRequestGlobals {
  std::atomic<bool> shutdown{false};
  std::mutex shutdownMutex;
  std::condition_variable shutdownCondition;
  std::multiset<int64_t> retryDeadlines;  // guarded by shutdownMutex
  std::mutex inFlightMutex;
  // Plain pointers that own nothing, guarded by inFlightMutex. SendHttpRequestSync adds and
  // removes them.
  std::vector<HttpRequest*> inFlight;
};

HttpRequestGlobals& HttpRequestState() {
  static auto* globals = new HttpRequestGlobals();
  return *globals;
}

// Waits on the library clock until the deadline; false when the shutdown
// ended the wait (or came before it).
bool HttpRequestWaitBeforeRetry(int64_t waitMillis) {
  HttpRequestGlobals& g = HttpRequestState();
  std::unique_lock<std::mutex> lock(g.shutdownMutex);
  if (g.shutdown.load()) return false;
  const LibraryClock& clock = LibraryClock::Current();
  const int64_t deadline = clock.MonotonicMillis() + waitMillis;
  // Two sends may share a deadline, hence the multiset; each wait erases through its own iterator,
  // which stays valid while others insert and erase.
  auto entry = g.retryDeadlines.insert(deadline);
  // A wake-up may be spurious, or come from WakeRetryWaits or the shutdown, so each round tests
  // the flag and reads the clock again. With a deadline of 7000 and a clock at 5500, the next wait
  // asks for 1500 ms.
  while (!g.shutdown.load()) {
    int64_t now = clock.MonotonicMillis();
    if (now >= deadline) break;
    g.shutdownCondition.wait_for(lock, std::chrono::milliseconds(deadline - now));
  }
  g.retryDeadlines.erase(entry);
  return !g.shutdown.load();
}

}  // namespace

const char* HttpRequestParams::GetMethodName() const {
  switch (method) {
    case HttpMethod::POST:
      return "POST";
    case HttpMethod::GET:
      return "GET";
    case HttpMethod::PUT:
      return "PUT";
    case HttpMethod::DELETE:
      return "DELETE";
    default:
      return "UNKNOWN";
  }
}

HttpRequest::HttpRequest(const char* tag) : tag_(tag ? tag : "HttpRequest") {}

HttpRequest::~HttpRequest() = default;

int HttpRequest::SetProxyCredentials(const std::string& userName, const std::string& password,
                                     const std::string& forUrl) {
  if (userName.empty()) return 1;
  params_.proxyUserName = userName;
  params_.proxyPassword = password;
  params_.proxyCredentialsUrl = forUrl;
  return 0;
}

HttpRequestStatus HttpRequest::MapResponseCodeToStatus(int httpCode) {
  // Only the low 16 bits count: 65936 is taken as 400 and gives CLIENT_ERROR. Codes without a
  // case, such as 302, come out as SUCCESS.
  switch (static_cast<int16_t>(httpCode)) {
    case 400: case 402: case 403: case 405: case 406: case 409: case 412: case 415: case 416:
      return HttpRequestStatus::CLIENT_ERROR;
    case 401:
      return HttpRequestStatus::UNAUTHENTICATED;
    case 404:
      return HttpRequestStatus::NOT_FOUND;
    case 407:
      return HttpRequestStatus::PROXY_ERROR;
    case 408:
      return HttpRequestStatus::TIMED_OUT;
    case 410: case 411: case 413: case 414: case 417:
      return HttpRequestStatus::NETWORK_ERROR;
    case 429:
      return HttpRequestStatus::TOO_MANY_REQUESTS;
    case 500: case 501: case 502: case 503: case 504: case 505:
      return HttpRequestStatus::SERVER_ERROR;
    default:
      return HttpRequestStatus::SUCCESS;
  }
}

void HttpRequest::CancelAllRequests() {
  RuvodiLog(kHttpRequestComponent, kLogInfo, "", "%s Invoked", "CancelAllRequests");
  HttpRequestGlobals& g = HttpRequestState();
  {
    // The flag changes under the mutex so that a waiter cannot find it false and then miss the
    // notification before it sleeps.
    std::lock_guard<std::mutex> lock(g.shutdownMutex);
    g.shutdown.exchange(true);
  }
  g.shutdownCondition.notify_all();
  CancelAllInFlightRequets();
}

void HttpRequest::CancelAllInFlightRequets() {
  HttpRequestGlobals& g = HttpRequestState();
  // The lock is held through the Cancel calls, which keeps a send from leaving the list, and its
  // owner from destroying the request, meanwhile. A Cancel must therefore not take this mutex
  // itself.
  std::lock_guard<std::mutex> lock(g.inFlightMutex);
  if (g.inFlight.empty()) return;
  RuvodiLog(kHttpRequestComponent, kLogInfo, "", "%s: In-flight requests %d",
            "CancelAllInFlightRequets", static_cast<int>(g.inFlight.size()));
  for (HttpRequest* request : g.inFlight)
    if (request) request->Cancel();
  g.inFlight.clear();
}

bool HttpRequest::IsShutDown() { return HttpRequestState().shutdown.load(); }

bool HttpRequest::NextRetryDeadline(int64_t& monotonicMillis) {
  HttpRequestGlobals& g = HttpRequestState();
  std::lock_guard<std::mutex> lock(g.shutdownMutex);
  if (g.retryDeadlines.empty()) return false;
  monotonicMillis = *g.retryDeadlines.begin();
  return true;
}

void HttpRequest::WakeRetryWaits() {
  // Taking and releasing the mutex changes no data, but it waits for a sender that has read the
  // clock and is about to sleep; without it the notification could come too early and be lost.
  HttpRequestGlobals& g = HttpRequestState();
  { std::lock_guard<std::mutex> lock(g.shutdownMutex); }
  g.shutdownCondition.notify_all();
}

HttpRequestStatus SendHttpRequestSync(HttpRequest& request, HttpRestResponseData& response,
                                      const int& timeoutSeconds, int maxRetries) {
  HttpRequestGlobals& g = HttpRequestState();
  const char* tag = request.tag().c_str();
  if (g.shutdown.load()) {
    RuvodiLog(tag, kLogInfo, "", "%s: Request started after shutdown requested, CANCELLED",
              "SendHttpRequestSync");
    return HttpRequestStatus::CANCELLED;
  }
  request.params().timeoutSeconds = timeoutSeconds;
  {
    // Listed once for all attempts, so a cancel also reaches the request between two exchanges.
    std::lock_guard<std::mutex> lock(g.inFlightMutex);
    g.inFlight.push_back(&request);
  }
  HttpRequestStatus result = HttpRequestStatus::NOT_RUN;
  int64_t backOffSeconds = 1;
  unsigned long retryCount = 0;
  for (;;) {
    RuvodiLog(tag, kLogInfo, "", "%s: Request about to start", "SendHttpRequestSync");
    result = request.SendHttpRequestSyncInternal();
    // The caller may pass the request's own record as the response; it then needs no copy.
    if (&response != &request.params().response) response = request.params().response;
    if (result != HttpRequestStatus::TIMED_OUT && result != HttpRequestStatus::NETWORK_ERROR) break;
    ++retryCount;
    // With maxRetries 2 the count reaches 3 after the third failed attempt and the loop ends; 0 or
    // a negative value allows a single attempt.
    if (maxRetries < 0 || retryCount > static_cast<unsigned long>(maxRetries)) break;
    RuvodiLog(tag, kLogInfo, "", "%s: retry count: %lu", "SendHttpRequestSync", retryCount);
    // Doubling comes before the wait, so the start value 1 gives 2000 ms first, and 8000 is the
    // first value cut to 5000.
    backOffSeconds *= 2;
    if (!HttpRequestWaitBeforeRetry(std::min(backOffSeconds * 1000, kLongestRetryWaitMillis)))
      break;
    if (backOffSeconds > 1024) backOffSeconds = 1024;  // the wait stays 5 s; the doubling stops
  }
  {
    std::lock_guard<std::mutex> lock(g.inFlightMutex);
    // A cancel may have emptied the list already; the erase then does nothing. An entry left
    // behind would give a later cancel a pointer to a request its owner may have destroyed.
    g.inFlight.erase(std::remove(g.inFlight.begin(), g.inFlight.end(), &request), g.inFlight.end());
  }
  RuvodiLog(tag, kLogInfo, "", "%s: Request complete", "SendHttpRequestSync");
  return result;
}

namespace {

std::unique_ptr<HttpRequestCurl> HttpRequestMake(const char* tag, HttpMethod method,
                                                 const std::string& url,
                                                 const HttpFieldList& headers,
                                                 const QueryPairs& queryParameters) {
  if (url.empty()) return nullptr;
  auto request = std::make_unique<HttpRequestCurl>(tag);
  HttpRequestParams& p = request->params();
  p.method = method;
  p.url = url;
  p.headers = headers;
  p.queryParameters = queryParameters;
  return request;
}

}  // namespace

std::unique_ptr<HttpRequest> HttpRestConnectorForPost(const std::string& url,
                                                      const HttpFieldList& headers,
                                                      const QueryPairs& queryParameters,
                                                      const std::string& body) {
  auto request =
      HttpRequestMake("HttpRestConnectorForPost", HttpMethod::POST, url, headers, queryParameters);
  // An empty URL gives a null request, so the body can be stored only after this test.
  if (request) request->params().body = body;
  return request;
}

std::unique_ptr<HttpRequest> HttpRestConnectorForGet(const std::string& url,
                                                     const HttpFieldList& headers,
                                                     const QueryPairs& queryParameters,
                                                     const std::string& body,
                                                     bool returnBodyAsError) {
  auto request =
      HttpRequestMake("HttpRestConnectorForGet", HttpMethod::GET, url, headers, queryParameters);
  if (request) {
    request->params().body = body;
    request->params().returnBodyAsError = returnBodyAsError;
  }
  return request;
}

std::unique_ptr<HttpRequest> HttpRestConnectorForDelete(const std::string& url,
                                                        const HttpFieldList& headers,
                                                        const QueryPairs& queryParameters) {
  // Takes no body, so there is nothing more to fill in and a null result passes straight through.
  return HttpRequestMake("HttpRestConnectorForDelete", HttpMethod::DELETE, url, headers,
                         queryParameters);
}

}  // namespace zaruz::ruvodi::internal
