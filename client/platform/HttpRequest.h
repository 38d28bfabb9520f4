#pragma once
// One HTTP request of the client library and the synchronous send with
// retries that every connector uses. A transport (HttpRequestCurl) performs
// one exchange; this part owns what does not depend on it: the retry loop,
// the process-wide list of requests in flight and the one-way shutdown.
//
// Shutdown: CancelAllRequests (when the controller goes) cancels every request
// in flight, ends every retry wait at once (the send returns its last status)
// and makes every later send return CANCELLED without an exchange, for the
// rest of the process.
//
// Threads: a send blocks its caller's thread; cancelling may come from any
// thread. Lock order: the in-flight mutex, then LogCallMutex or a request's
// own state. The in-flight list never owns a request: its owner destroys it
// only after its send returned.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/platform/HttpRequestParams.h"

namespace zaruz::ruvodi::internal {

class HttpRequest {
 public:
  virtual ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // One exchange with the current parameters; fills params().response when
  // the exchange ran.
  virtual HttpRequestStatus SendHttpRequestSyncInternal() = 0;
  // Stops a running exchange; every later exchange of this request ends as
  // CANCELLED. Any thread.
  virtual void Cancel() = 0;

  // 1 (nothing stored) for an empty user name; else stores both, 0. The pair
  // belongs to the proxy the system gives for `forUrl` and answers no other.
  int SetProxyCredentials(const std::string& userName, const std::string& password,
                          const std::string& forUrl);

  const std::string& tag() const { return tag_; }
  HttpRequestParams& params() { return params_; }
  const HttpRequestParams& params() const { return params_; }
  bool IsCancelled() const { return cancelled_.load(); }

  // Shuts the library's HTTP traffic down for the rest of the process.
  static void CancelAllRequests();
  // Cancels every request in the in-flight list and empties it.
  static void CancelAllInFlightRequets();
  static bool IsShutDown();

  // HTTP code (taken as 16 bits) -> status: 400/402/403/405/406/409/412/415/416
  // 12, 401 9, 404 13, 407 8, 408 6, 410/411/413/414/417 3, 429 14, 500-505 15,
  // anything else (418-428 and -1 among them) 0.
  static HttpRequestStatus MapResponseCodeToStatus(int httpCode);

  // For tests of the retry waits (on the library clock): the earliest
  // deadline of the sends waiting now (false when none waits), and a wake-up
  // after which each wait reads the clock again.
  static bool NextRetryDeadline(int64_t& monotonicMillis);
  static void WakeRetryWaits();

 protected:
  explicit HttpRequest(const char* tag = "HttpRequest");

  std::atomic<bool> cancelled_{false};

 private:
  const std::string tag_;
  HttpRequestParams params_;
};

// Sends with up to maxRetries more attempts after NETWORK_ERROR or TIMED_OUT,
// waiting 2, 4, 5, 5... seconds between them (ended at once by the shutdown).
// After every attempt `response` gets a copy of the request's record. Sets
// the request's timeoutSeconds. After the shutdown: CANCELLED at once, with
// nothing touched.
HttpRequestStatus SendHttpRequestSync(HttpRequest& request, HttpRestResponseData& response,
                                      const int& timeoutSeconds, int maxRetries);

// New requests of the platform transport; empty for an empty URL. Lists and
// texts are copied.
std::unique_ptr<HttpRequest> HttpRestConnectorForPost(const std::string& url,
                                                      const HttpFieldList& headers,
                                                      const QueryPairs& queryParameters,
                                                      const std::string& body);
std::unique_ptr<HttpRequest> HttpRestConnectorForGet(const std::string& url,
                                                     const HttpFieldList& headers,
                                                     const QueryPairs& queryParameters,
                                                     const std::string& body,
                                                     bool returnBodyAsError);
std::unique_ptr<HttpRequest> HttpRestConnectorForDelete(const std::string& url,
                                                        const HttpFieldList& headers,
                                                        const QueryPairs& queryParameters);

}  // namespace zaruz::ruvodi::internal
