#pragma once
// The engine's HTTP client over libcurl (IHttpCommunicator states the
// contract the engine relies on; this header adds how it is kept).
//
// Transfers: each request runs on a libcurl easy handle driven by a multi
// handle, both lent by the calling thread's ThreadConnectionCache, so that
// the requests one downloader thread makes one after the other reuse their
// connection; name-resolution results and TLS sessions are shared by all
// threads (CurlShare). A GET is read on demand: each downloadRemainingData
// hands over everything received so far, up to the caller's buffer, and waits
// only when nothing has come (rounds of readRoundMillis, at most readRounds).
// What arrives beyond the caller's buffer is kept in a fixed buffer of the
// communicator; when that is full the transfer pauses until the next read.
//
// Requests carry "Cookie" (the session's cookie store for the download URL,
// also when empty), "User-Agent", then for a ranged GET "Range: bytes=a-b"
// and "If-Range" (the session's run validator: a strong ETag, or the
// Last-Modified date; never a weak "W/" tag), "Accept-Encoding: identity",
// then the settings' requestHeaderList in order; an entry replaces a field of
// the same name (case-insensitive). Entries whose name is not an HTTP token or
// whose value holds control characters are left out. Nothing is decoded: a
// compressed body is handed over as it came. Redirects are followed over http
// and https only, at most maxRedirects times. TLS peers are always verified.
// The system proxy of the session's proxy manager is set on every request
// ("" = direct, so the transfer library never picks up proxies by itself).
//
// A ranged GET (initHttpDownload) accepts only a 206 whose Content-Range
// starts at the first byte asked for and ends within the range, without a
// Content-Encoding other than identity; a 200 to a request that carried
// If-Range, or a 206 with a strong ETag other than the run's strong ETag,
// means the file changed: ERROR_HTTP_FATAL, code = the status, "file changed on
// the server during the download"; so does a 206 with another Last-Modified
// when the run's validator is that date. An encoded range is http_backoff_error
// (it was asked for without encoding). Any other answer is
// ERROR_HTTP_PARSE_FAILURE (code = the status). A body that ends before the
// range does is ERROR_HTTP_CONNECTION_ERR (-4, "Connection Dropped"). The
// byte-range probe is exempt: it judges the answer itself.
//
// Proxy authentication: a request goes out without proxy credentials; a 407
// (also to the CONNECT of an https request) is answered with the download's
// proxy credentials for the strongest scheme the proxy offers (NTLM, Digest,
// Basic), at most twice per request; a 407 after that is
// ERROR_HTTP_PROXY_AUTHENTICATION. With NTLM
// the user name goes as given ("domain\user"), otherwise only the part after
// the first backslash; the process-wide NTLM lock is held from the first NTLM
// credential step until the call that saw the answer returns. A 407 offering
// none of these schemes is ERROR_HTTP_INTERNAL (final). An https download in fast-read
// mode leaves fast read at the credential step. A SOCKS proxy asks in its
// handshake, never with a 407: the pair held for it goes on the handle before
// the transfer (core/SocksProxyPair.h), and its refusal, of that pair or for
// want of one, is ERROR_HTTP_PROXY_AUTHENTICATION (code 407) as a proxy's
// last 407 is; a request that went without a pair goes once more where one
// is held for that proxy by then.
//
// Cancel sets a flag that the transfer and every wait see, wakes the multi
// handle, and waits at most cancelWaitMillis for the call in progress to
// return; the transfer is released by whichever of the two finishes last, so
// nothing a reader uses is freed under it.
//
// URLs reach the log without their query. libcurl's verbose mode is never on.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/SocksProxyPair.h"
#include "download/ConnectionSlot.h"
#include "download/HttpResponseHeaders.h"
#include "download/HttpTransportOptions.h"
#include "download/IHttpCommunicator.h"
#include "download/StopSignal.h"
#include "platform/SystemProxy.h"

namespace zevado {

class Clock;
class CookieStore;

class HttpCommunicator final : public IHttpCommunicator {
 public:
  HttpCommunicator();
  ~HttpCommunicator() override;
  HttpCommunicator(const HttpCommunicator&) = delete;
  HttpCommunicator& operator=(const HttpCommunicator&) = delete;

  // A null settings pointer fails with ERROR_HTTP_INTERNAL; a null session means no proxy,
  // the shared cookie store, the system clock and default options.
  bool init(HttpSession* session, DownloadSettings* settings) override;
  bool getRemoteFileSize(uint64_t& size) override;
  bool checkByteRangeAcceptanceByServer(uint64_t remoteFileSize, bool forceHead) override;
  bool createAndSendRequest(const std::string& path) override;
  bool getResponseHeaderValue(const std::string& name, std::string& value) override;
  bool initHttpDownload(uint64_t firstByte, uint64_t lastByte) override;
  bool initHttpDownloadWholeFile() override;
  int32_t downloadRemainingData(uint8_t* buffer, uint64_t& bytesRead, uint64_t bufferSize) override;
  DownloadError getLastError() override;
  bool cancel() override;

  // scheme://host[:port]/path of the download settings; an empty host or path
  // takes the settings' one. Ports 80 (http) and 443 (https) are left out.
  // Normalised (UrlNormalizer) unless the preference keeps the encoding.
  // Before init: "".
  std::string buildUrl(const std::string& host, const std::string& path) const;
  // Status of the last response, 0 before one.
  int32_t statusCode() const;

 private:
  enum class Kind { kHead, kWholeFile, kRange, kProbe };
  enum class Phase { kNone, kRunning, kEnded, kFailed, kClosed };
  using FieldList = std::vector<std::pair<std::string, std::string>>;
  class CallScope;

  // Requests (opMutex_ held).
  bool openGet(Kind kind, uint64_t firstByte, uint64_t lastByte);
  bool runHead(const std::string& url);
  bool startRequest(const std::string& url, Kind kind, const FieldList& fields);
  bool configureTransfer(const std::string& url, const FieldList& fields);
  void resetResponse();
  void endTransfer();
  void releaseAfterCancel();
  void closeProbeRequest();

  // The transfer loop.
  void pumpForRead();
  void runToCompletion();
  bool performUntilQuiet();
  // The body flows over a plain socket (no TLS to the server or the proxy).
  bool plainSocket();
  void waitRound();
  void processMessages();
  void onTransferDone(CURLcode result);
  void drainPending();
  void unpause();

  // Answers.
  void checkResponse();
  bool validateRangedAnswer();
  void rejectAnswer(int32_t type, const std::string& message, const char* reason);
  void setError(int32_t type, int64_t code, const std::string& message);
  void mapTransferFailure(CURLcode result);

  // Proxy authentication.
  bool checkAuthFailAndRetry();
  bool isProxyAuthenticationRequired(std::string& scheme);
  int applyProxyCredentials();
  bool socksProxyRefused(CURLcode result);
  void releaseNtlmLock();

  CookieStore& cookieStore() const;
  Clock& clock() const;
  std::string downloadUrl() const { return buildUrl("", ""); }

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  // Serialises cancels.
  std::mutex cancelMutex_;
  // Taken by every operation (opBusy_); cancel waits on it, for a bounded
  // time, for the reader to let go.
  void enterOperation();
  bool enterOperationWithin(int milliseconds);
  void leaveOperation();
  std::mutex opMutex_;
  std::condition_variable opIdle_;
  bool opBusy_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<int> cancelWaitMillis_{1000};
  StopSignal stop_;
  std::mutex wakeMutex_;
  CURLM* wakeMulti_ = nullptr;  // the multi handle a call may be waiting on

  HttpSession* session_ = nullptr;
  DownloadSettings* settings_ = nullptr;
  HttpTransportOptions options_;
  bool initialised_ = false;
  bool requestOpen_ = false;
  bool haveResponse_ = false;

  mutable std::mutex errorMutex_;  // lastError_, statusCode_ (read from any thread)
  DownloadError lastError_;
  int32_t statusCode_ = 0;

  // The current request.
  std::unique_ptr<ConnectionSlot> slot_;
  curl_slist* requestFields_ = nullptr;
  char errorText_[CURL_ERROR_SIZE] = {0};
  Kind kind_ = Kind::kHead;
  Phase phase_ = Phase::kNone;
  uint64_t rangeFirst_ = 0;
  uint64_t rangeLast_ = 0;
  bool sentIfRange_ = false;
  std::string runETag_;
  // A proxy's 407 is answered with credentials at most twice per request;
  // the 407 after the second answer is its refusal.
  static constexpr int kMaxCredentialApplications = 2;
  static constexpr int kMaxProxyChallenges = kMaxCredentialApplications + 1;
  int credentialApplications_ = 0;
  // The proxy's 407s met by this request (its tunnel's included), over all
  // its transfers; the transfer was ended at the last one allowed.
  int proxyChallenges_ = 0;
  bool proxyGaveUp_ = false;
  bool ntlmLockHeld_ = false;
  bool proxyAuthRequired_ = false;

  // The current response.
  HttpResponseHeaders headers_;
  int32_t responseStatus_ = 0;
  bool responseChecked_ = false;
  bool responseRejected_ = false;
  bool responseReceived_ = false;
  bool deliverBody_ = false;
  uint64_t bodyReceived_ = 0;
  uint64_t expectedBody_ = 0;  // 0 = unknown

  // Body flow: the caller's buffer during a read, then the pending buffer.
  uint8_t* target_ = nullptr;
  uint64_t targetRoom_ = 0;
  uint64_t targetFilled_ = 0;
  std::vector<uint8_t> pending_;  // bytes the caller had no room for (a stream); grows once, kept until cancel
  size_t pendingStart_ = 0;
  size_t pendingCap_ = 0;
  bool paused_ = false;
  // The last perform received less than a full receive buffer (or nothing):
  // the socket is empty, so the next read waits for data before it performs
  // rather than spending a poll to find it empty. Only over a plain socket: a
  // TLS layer may hold decrypted bytes the socket no longer signals.
  bool drained_ = false;
  bool plainProxy_ = true;  // no proxy, or one spoken to in the clear
  std::string proxyUrl_;    // the transfer's proxy, "" when it goes direct
  zzplatform::ProxyServer proxyServer_;  // its setting, with the credentials that answer its 407
  // The request's SOCKS proxy, which asks in its handshake: the pair held for
  // it goes on the handle before the transfer.
  std::unique_ptr<zevozo::SocksProxyPair> socksPair_;
  int plainSocket_ = -1;    // -1 not known yet for this request, else 0 or 1
};

}  // namespace zevado
