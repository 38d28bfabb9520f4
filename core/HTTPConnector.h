#pragma once
// HTTPConnector: the client for small HTTP and HTTPS exchanges with web
// services. One request, one whole answer held in memory; synchronous, or
// asynchronous on a worker thread that reports through a callback.
//
// Answers are bounded: a body longer than the request's maxBodyBytes (as
// received, or once inflated), or one whose Content-Length says so, ends the
// call with kHTTPConnectorBodyTooLarge; the declared case is refused before the
// body is read. The out body then holds nothing of that answer.
//
// Every attempt is one libcurl easy handle speaking HTTP/1.1 under the
// process's transport policy (core/CurlTransportPolicy.h). Redirects are not
// followed and nothing is decoded by the library: a gzip answer is inflated
// here. TLS peers are always verified (chain and host name); tests add trust
// through setProcessCAFile / setCAFile, never by turning verification off. The
// system proxy (platform/SystemProxy.h) is applied explicitly on every attempt;
// proxy credentials are sent to an http proxy only after it answered 407, and
// a proxy's 407 is answered at most twice in one call (a third ends it with
// kHTTPConnectorProxyAuthFailed, also inside a transfer where the transfer
// library would answer again on its own). A pair answers only the proxy that
// asked: where the setting names another proxy for a later attempt (an
// automatic configuration script answers per request), that attempt goes on
// a fresh handle without it, and the other proxy's 407 is answered with its
// own pair, within the same call's limits. A SOCKS proxy asks in its
// handshake instead: the pair held for it goes on every attempt's handle
// (core/SocksProxyPair.h), and its refusal ends the call with
// kHTTPConnectorProxyAuthFailed when a pair was offered, else with
// kHTTPConnectorProxyAuthRequired.
//
// Results are HTTPConnectorResponse values (core/HTTPConnectorResponse.h).
// Nothing throws.
//
// Logging: with a logger set, lines go to Logger::log(level, "", "HTTPConnector",
// ...); without one through ZevozoLog with component "HTTPConnector". Values of
// Authorization, Proxy-Authorization, Cookie, Set-Cookie and Set-Cookie2
// fields never reach the log.
//
// Threads: one send at a time per connector; callers that need parallel
// requests use one connector each. setLogger, setProxyCredentials and setCAFile
// are called by the owner while no asynchronous send runs. cancelAttempt,
// currentRequestId, lastStatusCode and isBusy may be called from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/HTTPConnectorRequest.h"
#include "core/HTTPConnectorResponse.h"
#include "core/Logger.h"
#include "core/StringUtils.h"
#include "core/ThreadHelper.h"

namespace zzplatform {
struct SystemProxySettings;
}

namespace zevozo {

// Completion of an asynchronous send, on the worker thread: (result, response
// header fields, response body, user data). The map and the body live until
// the callback returns.
typedef void (*HTTPConnectorCallback)(int result, HTTPHeaderMap* headers, std::string* body,
                                      void* userData);

// Reads the running system's version for the user agent: (out major, out minor),
// false when it cannot be read.
typedef bool (*HTTPConnectorOSVersionProvider)(int64_t* major, int64_t* minor);

class HTTPConnector {
 public:
  HTTPConnector();
  // Waits for a running asynchronous send to finish (its callback included), so
  // no worker outlives the connector. Never destroy a connector from inside its
  // own callback.
  ~HTTPConnector();
  HTTPConnector(const HTTPConnector&) = delete;
  HTTPConnector& operator=(const HTTPConnector&) = delete;

  // Initialises the transport library once per process (later calls return the
  // first result). Programs call it at start, before they start threads; every
  // constructor calls it too.
  static bool initializeTransport();

  // Null returns to ZevozoLog. Not owned.
  void setLogger(Logger* logger);

  // A non-empty user name (possibly "domain\user") stores both and gives true;
  // the password may be empty. An empty user name changes nothing: false.
  // The pair stored here answers no proxy: it names none, and a pair that
  // names no proxy would reach whichever asks. A proxy's 407 is answered
  // with the pair held with that proxy in zzplatform::SystemProxy
  // (CredentialsFor), which is where the user's pair goes.
  bool setProxyCredentials(const std::string& userName, const std::string& password);

  // Trust anchors for TLS peers, a PEM file: replaces the system's CA bundle.
  // Process-wide for every connector; "" returns to the system's store.
  static void setProcessCAFile(const std::string& path);
  // The process-wide file ("" = the system's store); other HTTP clients of the
  // process (the download engine) trust the same anchors.
  static std::string processCAFile();
  // This connector only, ahead of the process-wide file; "" falls back to it.
  void setCAFile(const std::string& path);
  // The deployment's setting of the process-wide file: the environment's
  // ZADARIZIZO_TLS_CA_FILE when set and not empty, else the system's store.
  // The program reads it once at start-up, before it starts threads. Returns
  // the file now in effect ("" = the system's store).
  static std::string applyProcessCAFileSetting();

  // Sends the request (with proxy-credential retries) and waits. Headers of each
  // answer are added to *responseHeaders (a later value replaces an earlier one;
  // the map is emptied only before each proxy-credential retry); the body of the
  // last answer replaces *responseBody (gzip-inflated when the answer says so).
  // 4 for an empty baseUrl or method, a method that is not an HTTP token, or a
  // null output.
  HTTPConnectorResponse SendHTTPRequest(const HTTPConnectorRequest& request,
                                        HTTPHeaderMap* responseHeaders, std::string* responseBody);

  // Copies the request and sends it on a worker thread; the callback (may be
  // null) gets the result there. 0 when started; 4 when another asynchronous
  // send of this connector is running (also from inside the callback) or when
  // baseUrl or method is empty; 5 when the worker cannot be started. Waits for
  // the previous, already finished worker before starting a new one.
  int SendHTTPRequestAsync(const HTTPConnectorRequest& request, void* userData,
                           HTTPConnectorCallback callback);

  // Id of the current attempt (a new UUID before every attempt; "" before the
  // first). cancelAttempt stops the attempt with that id, which then gives 5;
  // false when that attempt is not running.
  std::string currentRequestId() const;
  bool cancelAttempt(const std::string& requestId);

  // Status of the last answer received; 0 before the first.
  int lastStatusCode() const { return lastStatusCode_.load(); }
  bool isBusy() const { return busy_.load(); }

  // "scheme://host[:port]/path" into baseUrl (host only), path (without its
  // leading "/") and port (443 whenever the scheme is exactly "https"; else the
  // given port read as atoi reads it, 80 when none). Other fields stay. True;
  // false only for a null `out`.
  static bool parseURL(const std::string& url, HTTPConnectorRequest* out);

  // StringUtils::appendQueryParameters: pairs in key order, nothing escaped.
  static std::string buildURLWithQueryParameters(const std::string& url,
                                                 const QueryParameters& parameters);

  // prefix + "/5.4.0.534/Mac", then "-major.minor" when the system version can
  // be read.
  static std::string buildUserAgent(const std::string& prefix);

  // Where buildUserAgent reads the system version; null restores the default
  // (systemVersion). Process-wide.
  static void setOSVersionProvider(HTTPConnectorOSVersionProvider provider);
  // The running system's major and minor version (GetCurrentOSVersion,
  // core/OSFacts.h); false for a null output or when it cannot be read.
  static bool systemVersion(int64_t* major, int64_t* minor);

  // Result for a failed transfer: libcurl's code, and for a refused peer
  // certificate the OpenSSL verification result (CURLINFO_SSL_VERIFYRESULT).
  static HTTPConnectorResponse resultForTransferError(int curlCode, long verifyResult);

 private:
  struct Credentials;
  struct CallState;
  struct Attempt;

  int runAttempt(CallState& call, HTTPHeaderMap* headers, std::string* body, Attempt* attempt);
  int readResponse(Attempt& attempt, HTTPHeaderMap* headers, std::string* body);
  bool applyAuthenticationCredentials(const Attempt& response, bool proxy,
                                      const std::string& userName, const std::string& password,
                                      Credentials* out);
  void reportProxySettings(const zzplatform::SystemProxySettings* settings);
  void newRequestId();
  void logLine(int level, const char* format, ...) ZZ_PRINTF(3, 4);
  static void workerMain(void* self);

  std::string proxyUserName_;
  std::string proxyPassword_;
  Logger* logger_ = nullptr;
  HTTPConnectorRequest pendingRequest_;
  void* userData_ = nullptr;
  HTTPConnectorCallback callback_ = nullptr;
  std::atomic<bool> busy_{false};
  // Stay empty: nothing sets them; they answer a 401 met after a proxy retry.
  std::string serverUserName_;
  std::string serverPassword_;
  std::atomic<int> lastStatusCode_{0};
  std::string caFile_;

  mutable std::mutex attemptMutex_;  // requestId_, attemptRunning_, setting cancelRequested_
  std::string requestId_;
  bool attemptRunning_ = false;
  std::atomic<bool> cancelRequested_{false};

  std::mutex asyncMutex_;  // SendHTTPRequestAsync against itself
  ThreadHelper worker_;
};

}  // namespace zevozo
