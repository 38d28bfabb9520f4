/*
 * Sends HEAD and GET requests through libcurl's multi interface and turns its push callbacks into
 * a read call that fills the caller's buffer. A GET goes from openGet() through startRequest() and
 * configureTransfer(); downloadRemainingData() then runs the transfer, and onBody() copies into
 * the caller's buffer first and into pending_ for the rest. CallScope lets one operation run at a
 * time, while cancel() works from another thread through an atomic flag, a stop signal and a
 * wakeup of the poll. init() has to come first, and again after a cancel. phase_ tells whether the
 * transfer is running, ended, failed or closed.
 */
#include "download/HttpCommunicator.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/CurlTransportPolicy.h"
#include "core/HttpFieldSyntax.h"
#include "core/LogRedaction.h"
#include "download/Clock.h"
#include "download/CookieStore.h"
#include "download/CurlShare.h"
#include "download/DownloadSettings.h"
#include "download/EngineLog.h"
#include "download/HttpErrorMapper.h"
#include "download/HttpSession.h"
#include "download/RetryPolicy.h"
#include "download/ThreadConnectionCache.h"
#include "download/UrlNormalizer.h"

namespace zevado {

namespace {

constexpr const char* kHttpCommunicatorComponent = "HttpCommunicator";

// Pending bytes a transfer may run ahead of its reader, at least.
constexpr size_t kMinPendingBytes = 64 * 1024;

// Byte-range probe limits.
constexpr int64_t kProbeStallSeconds = 6;
constexpr int64_t kProbeTotalSeconds = 121;
constexpr int kProbeMaxAttempt = 3;

// Names are compared without regard to case and a later value replaces an earlier one, so the
// order of the calls decides which value is sent.
void setField(std::vector<std::pair<std::string, std::string>>& fields, const std::string& name,
              const std::string& value) {
  for (auto& field : fields) {
    if (strcasecmp(field.first.c_str(), name.c_str()) == 0) {
      field.second = value;
      return;
    }
  }
  fields.emplace_back(name, value);
}

// If-Range needs a strong validator; a weak one, marked W/, does not promise identical bytes and
// so cannot vouch for joining ranges.
bool isStrongETag(const std::string& etag) { return !etag.empty() && etag.rfind("W/", 0) != 0; }

// Line ends are cut at the back as well: " 42\r\n" gives "42", and a text of blanks gives an empty
// string.
std::string trimmed(const char* data, size_t length) {
  size_t a = 0, b = length;
  while (a < b && (data[a] == ' ' || data[a] == '\t')) ++a;
  while (b > a &&
         (data[b - 1] == ' ' || data[b - 1] == '\t' || data[b - 1] == '\r' || data[b - 1] == '\n'))
    --b;
  return std::string(data + a, b - a);
}

// A decimal number filling the whole text.
bool parseSize(const std::string& text, uint64_t& out) {
  // strtoull() would skip blanks and take a sign, turning "-1" into a huge number, so the first
  // character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text.c_str(), &end, 10);
  // Text after the digits, as in "12, 12", and numbers too large for the type are refused, and out
  // is left as it was.
  if (*end != '\0' || errno == ERANGE) return false;
  out = value;
  return true;
}

}  // namespace

// Every operation runs inside one: it holds the operation lock and, on the way
// out, gives back the NTLM lock taken during the call and finishes a cancel
// that could not wait for the call.
class HttpCommunicator::CallScope {
 public:
  explicit CallScope(HttpCommunicator& owner) : owner_(owner) { owner_.enterOperation(); }
  ~CallScope() {
    // Both clean-up steps come before leaveOperation(), so the next operation cannot start on a
    // half-released transfer.
    owner_.releaseNtlmLock();
    if (owner_.cancelled_.load()) owner_.releaseAfterCancel();
    owner_.leaveOperation();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  HttpCommunicator& owner_;
};

HttpCommunicator::HttpCommunicator() { zevozo::CurlTransportPolicy::initialize(); }

// Unlike cancel(), this waits without a limit for a call in progress, so the members stay until
// that call has left.
HttpCommunicator::~HttpCommunicator() {
  cancelled_.store(true);
  stop_.request();
  enterOperation();
  releaseAfterCancel();
  leaveOperation();
}

// Not recursive: a thread that enters twice waits for itself forever. Code inside a CallScope must
// therefore not call a method that opens its own.
void HttpCommunicator::enterOperation() {
  std::unique_lock<std::mutex> lock(opMutex_);
  opIdle_.wait(lock, [this] { return !opBusy_; });
  opBusy_ = true;
}

// On false the caller does not hold the operation and must not call leaveOperation().
bool HttpCommunicator::enterOperationWithin(int milliseconds) {
  std::unique_lock<std::mutex> lock(opMutex_);
  if (!opIdle_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !opBusy_; }))
    return false;
  opBusy_ = true;
  return true;
}

void HttpCommunicator::leaveOperation() {
  {
    std::lock_guard<std::mutex> lock(opMutex_);
    opBusy_ = false;
  }
  opIdle_.notify_all();
}

// ---- state ------------------------------------------------------------------

bool HttpCommunicator::init(HttpSession* session, DownloadSettings* settings) {
  CallScope scope(*this);
  // While the object is in use, another init() changes nothing: the session and settings passed to
  // it are ignored.
  if (initialised_ && !cancelled_.load()) return true;
  if (!settings) {
    engineLogger().error(kHttpCommunicatorComponent,
                         "HttpCommunicator::init : no download settings");
    setError(ERROR_HTTP_INTERNAL, 0, "");
    return false;
  }
  // An old transfer is ended before session_ and options_ change under it.
  endTransfer();
  headers_.clear();
  haveResponse_ = false;
  requestOpen_ = false;
  phase_ = Phase::kNone;
  session_ = session;
  settings_ = settings;
  options_ = session ? session->transportOptions() : HttpTransportOptions();
  // cancel() reads this without holding the operation, hence the atomic copy of the option.
  cancelWaitMillis_.store(options_.cancelWaitMillis);
  // A negative receiveBufferBytes counts as 0 and gives the minimum of 64 KiB; a setting of 256
  // KiB gives 256 KiB.
  pendingCap_ =
      std::max(kMinPendingBytes, static_cast<size_t>(std::max(0L, options_.receiveBufferBytes)));
  stop_.reset();
  cancelled_.store(false);
  initialised_ = true;
  return true;
}

CookieStore& HttpCommunicator::cookieStore() const {
  return session_ ? session_->cookieStore() : CookieStore::shared();
}

Clock& HttpCommunicator::clock() const { return session_ ? session_->clock() : Clock::system(); }

// errorMutex_ is separate from the operation lock, so the last error can be read while a transfer
// is running.
DownloadError HttpCommunicator::getLastError() {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

int32_t HttpCommunicator::statusCode() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return statusCode_;
}

void HttpCommunicator::setError(int32_t type, int64_t code, const std::string& message) {
  DownloadError error;
  error.type = type;
  error.code = code;
  error.message = message;
  // The wait comes from the fields of the current answer, so a back-off error has to be set before
  // headers_ is cleared.
  if (type == http_backoff_error && settings_)
    HttpErrorMapper::applyRetryAfter(error, headers_.value("Retry-After"),
                                     settings_->maxRetryAfterSeconds);
  std::lock_guard<std::mutex> lock(errorMutex_);
  lastError_ = error;
}

// The flag is set before the wakeup, so that the woken call finds it. Then cancel() waits a
// limited time for the operation: if it gets it, it releases the transfer here; otherwise the
// CallScope of the running call does so on its way out. The result is true in both cases.
bool HttpCommunicator::cancel() {
  std::lock_guard<std::mutex> serial(cancelMutex_);
  cancelled_.store(true);
  stop_.request();
  {
    // endTransfer() clears wakeMulti_ under the same mutex before it gives the handle back, so the
    // handle woken here is still ours.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    if (wakeMulti_) curl_multi_wakeup(wakeMulti_);
  }
  if (!enterOperationWithin(cancelWaitMillis_.load())) {
    // The call in progress releases everything itself when it returns.
    engineLogger().trace("Someone is waiting on streams and still blocked. Fatal Condition");
    return true;
  }
  // Set again because an init() may have run while this call waited for the operation, and would
  // have cleared the flag.
  cancelled_.store(true);
  releaseAfterCancel();
  leaveOperation();
  return true;
}

// The caller must hold the operation. Clearing initialised_ makes later requests fail until init()
// is called again.
void HttpCommunicator::releaseAfterCancel() {
  endTransfer();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<uint8_t>().swap(pending_);
  phase_ = Phase::kNone;
  headers_.clear();
  haveResponse_ = false;
  initialised_ = false;
  requestOpen_ = false;
}

std::string HttpCommunicator::buildUrl(const std::string& host, const std::string& path) const {
  if (!settings_) return std::string();
  bool https = settings_->isHttps != 0;
  std::string url = https ? "https://" : "http://";
  url += host.empty() ? settings_->host : host;
  int64_t port = settings_->port;
  // The port is left out where it is the scheme's default: https with 443 adds nothing, https with
  // 8443 adds ":8443", and http with 443 adds ":443".
  if (!((port == 80 && !https) || (port == 443 && https))) url += ":" + std::to_string(port);
  // The slash is put in here, so path is expected without a leading one.
  url += "/";
  url += path.empty() ? settings_->path : path;
  if (!settings_->preference.keepUrlEncoding) url = UrlNormalizer::normalize(url);
  return url;
}

bool HttpCommunicator::getResponseHeaderValue(const std::string& name, std::string& value) {
  CallScope scope(*this);
  if (headers_.empty())
    engineLogger().error(kHttpCommunicatorComponent, "Response Header found Empty in Dictionary");
  // The result is true even when the answer has no such field, so callers have to judge the text
  // in value.
  value = headers_.value(name);
  return true;
}

// ---- requests -----------------------------------------------------------------

bool HttpCommunicator::startRequest(const std::string& url, Kind kind, const FieldList& extra) {
  // A communicator holds one slot_ at a time, so what is left of the previous request goes first.
  endTransfer();
  resetResponse();
  kind_ = kind;
  credentialApplications_ = 0;
  proxyChallenges_ = 0;
  proxyGaveUp_ = false;
  proxyAuthRequired_ = false;

  FieldList fields;
  // Cookie and User-Agent are set before the extra fields, which lets a caller's field of the same
  // name replace them.
  setField(fields, "Cookie", cookieStore().cookieHeaderFor(downloadUrl()));
  setField(fields, "User-Agent", settings_->userAgent);
  for (const auto& [name, value] : extra) {
    // An invalid field is dropped with a warning and the request goes out without it.
    if (!zevozo::IsHttpRequestField(name, value)) {
      engineLogger().warn(kHttpCommunicatorComponent,
                          "Request header field left out: not a valid HTTP field");
      continue;
    }
    setField(fields, name, value);
  }

  slot_ = ThreadConnectionCache::borrow();
  if (!slot_) {
    engineLogger().error(kHttpCommunicatorComponent, "Unable to create the HTTP request stream");
    setError(ERROR_HTTP_FATAL, CURLE_OUT_OF_MEMORY, "Unable to create the HTTP request");
    return false;
  }
  if (!configureTransfer(url, fields) ||
      curl_multi_add_handle(slot_->multi(), slot_->easy()) != CURLM_OK) {
    engineLogger().error(kHttpCommunicatorComponent, "Unable to create the HTTP request stream");
    setError(ERROR_HTTP_FATAL, CURLE_FAILED_INIT, "Unable to create the HTTP request");
    // The slot goes back and the field list is freed here because phase_ never reaches kRunning on
    // this path and no read will clean up.
    ThreadConnectionCache::giveBack(std::move(slot_));
    curl_slist_free_all(requestFields_);
    requestFields_ = nullptr;
    return false;
  }
  {
    // From here on cancel() can wake the poll; the check of cancelled_ below covers a cancel that
    // came earlier.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wakeMulti_ = slot_->multi();
  }
  // A cancel that came before the multi handle could be woken.
  if (cancelled_.load()) curl_multi_wakeup(slot_->multi());
  phase_ = Phase::kRunning;
  return true;
}

bool HttpCommunicator::configureTransfer(const std::string& url, const FieldList& fields) {
  curl_slist_free_all(requestFields_);
  requestFields_ = nullptr;
  bool ok = true;
  // curl_slist_append() returns null on failure and leaves the old list intact, so requestFields_
  // keeps its head and can still be freed.
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(requestFields_, line.c_str());
    if (!grown) {
      ok = false;
      return;
    }
    requestFields_ = grown;
  };
  // libcurl takes "Name:" with nothing after it as an order to remove the field; "Name;" is its
  // form for sending an empty one.
  for (const auto& [name, value] : fields) append(value.empty() ? name + ";" : name + ": " + value);
  // The library's own "Accept: */*" is not one of ours.
  append("Accept:");
  if (!ok) return false;

  CURL* h = slot_->easy();
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  zevozo::CurlTransportSettings transport;
  transport.caFile = options_.caFile;
  // Emptied first, so that a request without a proxy manager does not keep the proxy of the
  // request before it.
  proxyServer_ = zzplatform::ProxyServer();
  if (session_) {
    std::shared_ptr<ProxyManager> manager = session_->proxyManager();
    if (manager) {
      ProxyManager::Route route = manager->routeFor(url, settings_->isHttps != 0);
      transport.proxyUrl = route.proxyUrl;
      transport.noProxy = route.noProxy;
      proxyServer_ = route.proxy;
    }
  }
  proxyUrl_ = transport.proxyUrl;
  plainProxy_ = transport.proxyUrl.empty() ||
                strncasecmp(transport.proxyUrl.c_str(), "http://", 7) == 0;
  transport.followRedirects = true;
  transport.maxRedirects = options_.maxRedirects;
  transport.connectTimeoutSeconds = options_.connectTimeoutSeconds;
  transport.lowSpeedLimitBytes = options_.lowSpeedLimitBytes;
  transport.lowSpeedTimeSeconds = options_.lowSpeedTimeSeconds;
  transport.errorBuffer = errorText_;
  // The shared policy is applied before the single options, so where both touch an option the
  // value set below stands.
  ok = zevozo::CurlTransportPolicy::apply(h, transport);
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  socksPair_ = std::make_unique<zevozo::SocksProxyPair>(proxyServer_);
  ok = ok && socksPair_->putOn(h);
  // The tunnel's answers come to onHeader too: a proxy that keeps asking
  // there is counted like one that asks for the request itself. Each status
  // line starts a new answer, so the service's answer replaces them.
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, requestFields_));
  // Both kinds are set explicitly; CURLOPT_HTTPGET also switches off a NOBODY left on the handle.
  if (kind_ == Kind::kHead)
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  else
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpCommunicator::onHeader));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpCommunicator::onBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpCommunicator::onProgress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, this));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, options_.receiveBufferBytes));
  // Without a share handle the transfer works the same, but shares nothing with others.
  if (CURLSH* share = CurlShare::handle()) set(curl_easy_setopt(h, CURLOPT_SHARE, share));
  return ok;
}

void HttpCommunicator::resetResponse() {
  headers_.clear();
  responseStatus_ = 0;
  responseChecked_ = false;
  responseRejected_ = false;
  responseReceived_ = false;
  deliverBody_ = false;
  bodyReceived_ = 0;
  expectedBody_ = 0;
  pending_.clear();
  pendingStart_ = 0;
  drained_ = false;
  // -1 means not known yet; plainSocket() finds the answer once and keeps it for this response.
  plainSocket_ = -1;
  paused_ = false;
}

// May be called when nothing is running: it then frees what is left and changes no phase. The
// answer's headers_ and status stay readable afterwards.
void HttpCommunicator::endTransfer() {
  if (slot_) {
    {
      // Cleared before the slot is given back, or cancel() could wake a multi handle that another
      // transfer already uses.
      std::lock_guard<std::mutex> lock(wakeMutex_);
      wakeMulti_ = nullptr;
    }
    curl_multi_remove_handle(slot_->multi(), slot_->easy());
    ThreadConnectionCache::giveBack(std::move(slot_));
  }
  // libcurl keeps a pointer to the list instead of a copy, so it is freed after the easy handle
  // has left the multi handle.
  curl_slist_free_all(requestFields_);
  requestFields_ = nullptr;
  pending_.clear();
  pendingStart_ = 0;
  paused_ = false;
  // kEnded and kFailed are left alone, since they tell how the transfer finished.
  if (phase_ == Phase::kRunning) phase_ = Phase::kClosed;
}

bool HttpCommunicator::runHead(const std::string& url) {
  FieldList fields = settings_->requestHeaderList;
  if (!startRequest(url, Kind::kHead, fields)) return false;
  runToCompletion();
  // Read before phase_ becomes kClosed. False covers a failed transfer, a rejected answer and a
  // cancel.
  bool ended = phase_ == Phase::kEnded;
  endTransfer();
  phase_ = Phase::kClosed;
  return ended;
}

bool HttpCommunicator::getRemoteFileSize(uint64_t& size) {
  CallScope scope(*this);
  size = 0;
  if (!initialised_ || cancelled_.load()) {
    setError(ERROR_HTTP_INTERNAL, 0, "");
    return false;
  }
  std::string url = downloadUrl();
  if (!settings_->headCallRelativePath.empty()) {
    url = buildUrl(settings_->host, settings_->headCallRelativePath);
    engineLogger().info("setting head call url as %s", zevozo::redactUrlForLog(url).c_str());
  }
  if (!runHead(url)) return false;
  uint64_t length = 0;
  // A missing or malformed Content-Length leaves size at 0 and the result is still true, so 0 can
  // also mean unknown.
  if (parseSize(headers_.value("Content-Length"), length)) size = length;
  return true;
}

bool HttpCommunicator::createAndSendRequest(const std::string& path) {
  CallScope scope(*this);
  if (!initialised_ || cancelled_.load()) {
    setError(ERROR_HTTP_INTERNAL, 0, "");
    return false;
  }
  runHead(buildUrl(settings_->host, path));
  if (cancelled_.load()) return false;
  // An error status is in the last error already; the fields still count.
  return responseReceived_ && !headers_.empty();
}

bool HttpCommunicator::initHttpDownload(uint64_t firstByte, uint64_t lastByte) {
  CallScope scope(*this);
  return openGet(Kind::kRange, firstByte, lastByte);
}

bool HttpCommunicator::initHttpDownloadWholeFile() {
  CallScope scope(*this);
  bool opened = openGet(Kind::kWholeFile, 0, 0);
  engineLogger().trace("Stream status %d", opened ? 2 : 7);
  return opened;
}

bool HttpCommunicator::openGet(Kind kind, uint64_t firstByte, uint64_t lastByte) {
  if (!initialised_ || cancelled_.load()) {
    setError(ERROR_HTTP_INTERNAL, 0, "");
    return false;
  }
  // A request that is already open is kept and nothing is sent, whatever range is asked for now.
  // The probe calls closeProbeRequest() before each new try for this reason.
  if (requestOpen_) return true;
  // Both ends are inclusive: 0-0 is a valid range of one byte, while 5-4 is refused. A whole-file
  // request passes zeros that are not looked at.
  if (kind != Kind::kWholeFile && lastByte < firstByte) {
    engineLogger().error(kHttpCommunicatorComponent, "initHttpDownload : invalid range %llu-%llu",
                         static_cast<unsigned long long>(firstByte),
                         static_cast<unsigned long long>(lastByte));
    setError(ERROR_HTTP_INTERNAL, 0, "");
    return false;
  }
  FieldList fields;
  rangeFirst_ = firstByte;
  rangeLast_ = lastByte;
  sentIfRange_ = false;
  runETag_.clear();
  if (kind != Kind::kWholeFile) {
    fields.emplace_back("Range",
                        "bytes=" + std::to_string(firstByte) + "-" + std::to_string(lastByte));
    // With If-Range a server whose file has changed answers with the whole new file instead of a
    // part that does not fit the bytes already fetched. The probe keeps no bytes and sends none.
    if (kind == Kind::kRange && session_) {
      runETag_ = session_->runETag();
      if (isStrongETag(runETag_)) {
        fields.emplace_back("If-Range", runETag_);
        sentIfRange_ = true;
      }
    }
    // An encoded range is refused: it is never asked for.
    fields.emplace_back("Accept-Encoding", "identity");
  }
  // Added last, so through setField() a configured field replaces even a Range or Accept-Encoding
  // set above.
  for (const auto& field : settings_->requestHeaderList) fields.push_back(field);
  requestOpen_ = startRequest(downloadUrl(), kind, fields);
  return requestOpen_;
}

void HttpCommunicator::closeProbeRequest() {
  CallScope scope(*this);
  endTransfer();
  phase_ = Phase::kClosed;
  requestOpen_ = false;
}

// ---- reading ------------------------------------------------------------------

int32_t HttpCommunicator::downloadRemainingData(uint8_t* buffer, uint64_t& bytesRead,
                                                uint64_t bufferSize) {
  // Returns kReadMoreData while more may come, even with bytesRead 0, so callers have to call
  // again. kReadEnded can arrive together with the last bytes. On a cancel the bytes copied during
  // this call are not reported.
  CallScope scope(*this);
  bytesRead = 0;
  // A cancel clears initialised_ as well; testing both lets a cancelled reader get kReadFailed
  // instead of kReadNotInitialised.
  if (!initialised_ && !cancelled_.load()) {
    setError(ERROR_HTTP_INTERNAL, 0, "");
    return kReadNotInitialised;
  }
  if (cancelled_.load()) return kReadFailed;
  if (phase_ == Phase::kNone || phase_ == Phase::kClosed || kind_ == Kind::kHead)
    return kReadFailed;

  target_ = buffer;
  targetRoom_ = buffer ? bufferSize : 0;
  targetFilled_ = 0;
  // Held-back bytes go out before the transfer runs again, which keeps the body in order.
  drainPending();
  if (phase_ == Phase::kRunning) pumpForRead();
  uint64_t filled = targetFilled_;
  // The caller's buffer is ours for this call alone; a callback in a later call must not write to
  // it.
  target_ = nullptr;
  targetRoom_ = 0;
  targetFilled_ = 0;

  if (cancelled_.load()) return kReadFailed;
  bytesRead = filled;
  if (phase_ == Phase::kRunning) return kReadMoreData;
  // The transfer may be over while bytes still wait in pending_; the end or the failure is
  // reported after they have been read.
  if (pending_.size() > pendingStart_) return kReadMoreData;
  if (phase_ == Phase::kEnded) {
    endTransfer();
    phase_ = Phase::kClosed;
    return kReadEnded;
  }
  // Failed: bytes that came before the failure are handed over first.
  if (filled > 0) return kReadMoreData;
  endTransfer();
  phase_ = Phase::kClosed;
  return kReadFailed;
}

// Copies what fits and moves the start mark: with 100 bytes pending and room for 60, pendingStart_
// becomes 60, and the next call takes the other 40 and empties the vector.
void HttpCommunicator::drainPending() {
  size_t available = pending_.size() - pendingStart_;
  uint64_t room = targetRoom_ - targetFilled_;
  size_t n = static_cast<size_t>(std::min<uint64_t>(available, room));
  if (n > 0) {
    std::memcpy(target_ + targetFilled_, pending_.data() + pendingStart_, n);
    targetFilled_ += n;
    pendingStart_ += n;
  }
  if (pendingStart_ == pending_.size()) {
    pending_.clear();
    pendingStart_ = 0;
  }
}

void HttpCommunicator::unpause() {
  if (!paused_ || !slot_) return;
  // Cleared before the call below, because onBody() may run inside it and pause again; clearing
  // afterwards would lose that pause.
  paused_ = false;
  // The library may hand over held-back data from inside this call.
  curl_easy_pause(slot_->easy(), CURLPAUSE_CONT);
}

// Runs the transfer until the caller has bytes, the transfer stops or readRounds waits have
// passed. With readRounds 2 and a silent server it waits twice and then returns with nothing,
// which the reader sees as kReadMoreData.
void HttpCommunicator::pumpForRead() {
  unpause();
  int rounds = 0;
  for (;;) {
    if (cancelled_.load()) return;
    // The last run emptied the socket, so reading at once would find nothing; waiting first saves
    // that attempt.
    if (drained_ && targetFilled_ == 0 && targetRoom_ > 0 && !paused_ &&
        rounds < options_.readRounds) {
      drained_ = false;
      waitRound();
      ++rounds;
      continue;
    }
    performUntilQuiet();
    if (phase_ != Phase::kRunning || targetFilled_ > 0) return;
    // Without room in the buffer more waiting brings nothing: the caller has to make room first.
    if (targetRoom_ == 0 || paused_) return;
    if (rounds >= options_.readRounds) return;
    drained_ = false;  // this wait is the one the empty socket asked for
    waitRound();
    ++rounds;
  }
}

// Has no limit on rounds, unlike pumpForRead(): it goes on until the transfer is done, its own
// limits end it or a cancel comes.
void HttpCommunicator::runToCompletion() {
  while (!cancelled_.load()) {
    performUntilQuiet();
    if (phase_ != Phase::kRunning) return;
    waitRound();
  }
}

// Runs the transfer until it has nothing more to give at once.
bool HttpCommunicator::performUntilQuiet() {
  for (;;) {
    if (!slot_ || phase_ != Phase::kRunning || cancelled_.load()) return false;
    // Target and pending bytes are counted together, so progress shows no matter where onBody()
    // put the data.
    uint64_t before = targetFilled_ + (pending_.size() - pendingStart_);
    int credentialsBefore = credentialApplications_;
    int running = 0;
    curl_multi_perform(slot_->multi(), &running);
    processMessages();
    if (phase_ != Phase::kRunning) return true;
    bool restarted = credentialApplications_ != credentialsBefore;
    uint64_t after = targetFilled_ + (pending_.size() - pendingStart_);
    // The request was sent again with credentials, so unchanged byte counts do not mean that the
    // socket is quiet.
    if (restarted) continue;
    drained_ = false;
    if (paused_) return true;
    if (after == before) {
      drained_ = deliverBody_ && plainSocket();
      return true;
    }
    if (target_ && targetFilled_ >= targetRoom_) return true;
    // With a receive buffer of 256 KiB, a gain of 10 KiB means an emptied socket, while a gain of
    // 256 KiB or more runs the loop again.
    if (after - before < static_cast<uint64_t>(options_.receiveBufferBytes) && deliverBody_ &&
        plainSocket()) {
      // One receive that did not fill the buffer took all the socket had.
      drained_ = true;
      return true;
    }
  }
}

// Over TLS a short read tells nothing about the socket, as decrypted bytes may still wait inside
// the TLS library. So this is true for http without a TLS or SOCKS proxy, and false when the
// scheme cannot be read.
bool HttpCommunicator::plainSocket() {
  if (plainSocket_ < 0) {
    // Known once the answer's body flows: no redirect changes it afterwards.
    char* scheme = nullptr;
    plainSocket_ = plainProxy_ && slot_ &&
                           curl_easy_getinfo(slot_->easy(), CURLINFO_SCHEME, &scheme) == CURLE_OK &&
                           scheme != nullptr && strcasecmp(scheme, "http") == 0
                       ? 1
                       : 0;
  }
  return plainSocket_ == 1;
}

void HttpCommunicator::waitRound() {
  if (!slot_) return;
  // curl_multi_poll() can be ended early by curl_multi_wakeup(), which cancel() relies on, and it
  // sleeps its full time even when there is no socket to watch.
  curl_multi_poll(slot_->multi(), nullptr, 0, options_.readRoundMillis, nullptr);
}

void HttpCommunicator::processMessages() {
  int left = 0;
  while (slot_) {
    CURLMsg* message = curl_multi_info_read(slot_->multi(), &left);
    if (!message) break;
    if (message->msg == CURLMSG_DONE && message->easy_handle == slot_->easy()) {
      onTransferDone(message->data.result);
      if (phase_ == Phase::kRunning) return;  // sent again with credentials
    }
  }
}

// Settles phase_ from the result, and the order of the tests matters. Proxy refusals are first
// turned into an ordinary 407, then come authentication, a rejected answer, a cancel, a SOCKS
// refusal and other transfer errors. A range that came up short is tested last, when libcurl
// itself saw no error.
void HttpCommunicator::onTransferDone(CURLcode result) {
  long connectCode = 0;
  curl_easy_getinfo(slot_->easy(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // onHeader() stopped the transfer by returning 0, which libcurl reports as an error; here it
  // becomes a 407 answer.
  if (proxyGaveUp_) {
    // Its last 407 is the proxy's answer, as a refusing proxy's is: no
    // credential step is left for it.
    engineLogger().error(kHttpCommunicatorComponent,
                         "The proxy keeps demanding authentication: its pair is taken as refused");
    credentialApplications_ = kMaxCredentialApplications;
    responseStatus_ = 407;
    responseChecked_ = false;
    proxyAuthRequired_ = true;
    result = CURLE_OK;
  }
  if (result != CURLE_OK && connectCode == 407 && !responseChecked_) {
    // The proxy refused the tunnel: its answer counts like any other 407.
    responseStatus_ = 407;
    responseChecked_ = true;
    proxyAuthRequired_ = true;
    result = CURLE_OK;
  } else if (result == CURLE_OK && !responseChecked_) {
    // onBody() checks an answer at its first bytes; one without a body, such as the answer to a
    // HEAD, is checked here.
    checkResponse();
  }
  if (proxyAuthRequired_ && result == CURLE_OK) {
    // True means that the request is running again, so phase_ must stay kRunning.
    if (checkAuthFailAndRetry()) return;
    phase_ = Phase::kFailed;
    return;
  }
  // onBody() stopped this transfer and its error is recorded already. Mapping libcurl's write
  // error below would overwrite it.
  if (responseRejected_) {
    phase_ = Phase::kFailed;
    return;
  }
  if (result == CURLE_ABORTED_BY_CALLBACK && cancelled_.load()) {
    phase_ = Phase::kFailed;
    return;
  }
  if (result != CURLE_OK && socksProxyRefused(result)) return;
  if (result != CURLE_OK) {
    mapTransferFailure(result);
    phase_ = Phase::kFailed;
    return;
  }
  // libcurl sees a clean end when the connection simply closes and no length was announced, so the
  // count is compared with the range here.
  if (kind_ == Kind::kRange && bodyReceived_ < expectedBody_) {
    engineLogger().warn(kHttpCommunicatorComponent,
                        "The ranged answer ended after %llu of %llu bytes",
                        static_cast<unsigned long long>(bodyReceived_),
                        static_cast<unsigned long long>(expectedBody_));
    mapTransferFailure(CURLE_PARTIAL_FILE);
    phase_ = Phase::kFailed;
    return;
  }
  phase_ = Phase::kEnded;
}

void HttpCommunicator::mapTransferFailure(CURLcode result) {
  long osErrno = 0;
  HttpErrorMapper::ProxyPath path;
  path.proxy = proxyUrl_;
  // The connection details are read while the easy handle is still held; without a slot they stay
  // at their defaults.
  if (slot_) {
    curl_easy_getinfo(slot_->easy(), CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(slot_->easy(), CURLINFO_HTTP_CONNECTCODE, &path.connectCode);
  }
  bool dropped = false;
  DownloadError error =
      HttpErrorMapper::mapTransferError(result, osErrno, errorText_, dropped, path);
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    lastError_ = error;
  }
  // Waits a little after a dropped connection, still inside the operation; stop_ is passed along
  // so that cancel() can reach the sleep.
  if (dropped && options_.droppedConnectionPauseMillis > 0)
    clock().sleepMillis(options_.droppedConnectionPauseMillis, &stop_);
}

// ---- callbacks ------------------------------------------------------------------

size_t HttpCommunicator::onHeader(char* data, size_t size, size_t count, void* self) {
  // libcurl hands over one header line at a time without a terminating zero, so the code works
  // with n and copies before it parses. Returning anything but n aborts the transfer.
  auto* c = static_cast<HttpCommunicator*>(self);
  size_t n = size * count;
  if (n >= 5 && strncasecmp(data, "HTTP/", 5) == 0) {
    // Each answer (redirects and authentication rounds included) replaces the last.
    c->headers_.clear();
    c->responseStatus_ = 0;
    c->responseChecked_ = false;
    c->deliverBody_ = false;
    c->proxyAuthRequired_ = false;
    const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
    // "HTTP/1.1 206 Partial Content" gives 206; a status line without a space leaves the status at
    // 0.
    if (space)
      c->responseStatus_ = std::atoi(std::string(space + 1, data + n - (space + 1)).c_str());
    return n;
  }
  // A line that starts with a blank continues the value of the field before it.
  if (n > 0 && (data[0] == ' ' || data[0] == '\t')) {
    c->headers_.continueLast(trimmed(data, n));
    return n;
  }
  std::string line = trimmed(data, n);
  // The empty line ends an answer's fields, so each 407 answer counts once. The count is not reset
  // by a new status line and so adds up over the rounds of a request.
  if (line.empty() && c->responseStatus_ == 407 &&
      ++c->proxyChallenges_ >= kMaxProxyChallenges) {
    // Nothing answers this one: libcurl, which answers some challenges again
    // on its own (a Digest proxy saying stale=true), must not either.
    c->proxyGaveUp_ = true;
    return 0;
  }
  // The first colon splits the line, so a value such as 12:30:05 stays whole. The empty line and
  // lines without a colon are skipped.
  auto colon = line.find(':');
  if (line.empty() || colon == std::string::npos) return n;
  c->headers_.add(trimmed(line.data(), colon),
                  trimmed(line.data() + colon + 1, line.size() - colon - 1));
  return n;
}

size_t HttpCommunicator::onBody(char* data, size_t size, size_t count, void* self) {
  auto* c = static_cast<HttpCommunicator*>(self);
  size_t n = size * count;
  if (!c->responseChecked_) c->checkResponse();
  if (c->responseRejected_) return 0;  // stops the transfer; the error is recorded
  // Bytes that do not belong to the wanted content are accepted and dropped, so the transfer can
  // go on.
  if (!c->deliverBody_) return n;
  // An expectedBody_ of 0 sets no limit. For a 100-byte range with 90 received, a piece of 20 is
  // refused whole.
  if (c->expectedBody_ > 0 && c->bodyReceived_ + n > c->expectedBody_) {
    c->rejectAnswer(ERROR_HTTP_PARSE_FAILURE, "Could not parse the request/response.",
                    "more bytes than the range");
    return 0;
  }
  uint64_t room = c->target_ ? c->targetRoom_ - c->targetFilled_ : 0;
  size_t pendingSize = c->pending_.size() - c->pendingStart_;
  // A piece is taken whole or not at all, because libcurl delivers a paused piece again from its
  // start. With 16 KiB arriving, 4 KiB of room and 4 KiB left under the cap, nothing is copied.
  // pending_ never holds more unread bytes than pendingCap_, so the subtraction cannot wrap.
  if (n > room + (c->pendingCap_ - pendingSize)) {
    c->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Writing past pending_ keeps the order, since drainPending() leaves room in the target when
  // nothing is pending, and pending_ fills after the target is full.
  size_t direct = static_cast<size_t>(std::min<uint64_t>(room, n));
  if (direct > 0) {
    std::memcpy(c->target_ + c->targetFilled_, data, direct);
    c->targetFilled_ += direct;
  }
  if (direct < n) {
    // Bytes already read are dropped when the vector would outgrow the cap: with a cap of 64 KiB,
    // 60 stored, 40 of them read and 20 to add, it shrinks to 20 and grows to 40.
    if (c->pendingStart_ > 0 && c->pending_.size() + (n - direct) > c->pendingCap_) {
      c->pending_.erase(c->pending_.begin(),
                        c->pending_.begin() + static_cast<long>(c->pendingStart_));
      c->pendingStart_ = 0;
    }
    c->pending_.insert(c->pending_.end(), data + direct, data + n);
  }
  c->bodyReceived_ += n;
  return n;
}

// A result of 1 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
// onTransferDone() ties to the cancel.
int HttpCommunicator::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpCommunicator*>(self)->cancelled_.load() ? 1 : 0;
}

// ---- the byte-range probe ---------------------------------------------------------

bool HttpCommunicator::checkByteRangeAcceptanceByServer(uint64_t remoteFileSize, bool forceHead) {
  // Asks for the last two bytes of the file and accepts a 206 of length 2 as proof. The methods
  // called here enter the operation themselves, so this one opens short scopes of its own and
  // never holds one across them.
  bool haveResponse = false;
  std::string headPath;
  {
    CallScope scope(*this);
    haveResponse = haveResponse_;
    if (settings_)
      headPath = settings_->headCallRelativePath.empty() ? settings_->path
                                                         : settings_->headCallRelativePath;
  }
  if (forceHead || !haveResponse) {
    engineLogger().trace("Inside checkByteRangeAcceptanceByServer. Again making HEAD call");
    if (!createAndSendRequest(headPath)) {
      engineLogger().error(kHttpCommunicatorComponent,
                           "Inside checkByteRangeAcceptanceByServer. Unable to send HEAD request "
                           "again.");
      return false;
    }
  }
  std::string acceptRanges;
  getResponseHeaderValue("Accept-Ranges", acceptRanges);
  engineLogger().trace(
      "Header Field for Accept-Ranges is %s But skipping it as it can be wrong if the "
      "Firewall/Proxy is there in network",
      acceptRanges.c_str());
  // Sizes 0 and 1 have no two last bytes: remoteFileSize - 2 would wrap around.
  if (remoteFileSize <= 1) {
    engineLogger().trace(
        "Inside checkByteRangeAcceptanceByServer. File size is 1byte. Assuming byte range is "
        "supported");
    return true;
  }

  Clock& timeSource = clock();
  int64_t start = timeSource.wallSeconds();
  RetryPolicy policy(session_ ? session_->randomSource() : RandomSource::system());
  int attempt = 0;
  for (;;) {
    bool opened;
    {
      CallScope scope(*this);
      // For a file of 1000 bytes this is 998-999, both ends included.
      opened = openGet(Kind::kProbe, remoteFileSize - 2, remoteFileSize - 1);
    }
    engineLogger().trace(
        "Inside checkByteRangeAcceptanceByServer. initHttpDownload API return status: %d",
        opened ? 1 : 0);
    uint8_t byte = 0;
    uint64_t bytesRead = 0;
    // One byte is enough to know that the answer has arrived; its status and length decide, not
    // its content.
    int32_t status = downloadRemainingData(&byte, bytesRead, 1);
    engineLogger().trace(
        "Inside checkByteRangeAcceptanceByServer. Return status of downloadRemainingData %d",
        status);
    int64_t firstRead = timeSource.wallSeconds();
    // No data yet is not a failure. The loop asks again every 10 ms, and gives up after 6 seconds
    // without a byte.
    while (status == kReadMoreData && bytesRead == 0) {
      engineLogger().trace(
          "Inside checkByteRangeAcceptanceByServer. Getting HTTP_MORE_DATA_AVAILABLE from http "
          "read stream. Waiting for data");
      timeSource.sleepMillis(10, &stop_);
      status = downloadRemainingData(&byte, bytesRead, 1);
      engineLogger().trace(
          "Inside checkByteRangeAcceptanceByServer. Return status of downloadRemainingData %d",
          status);
      if (status == kReadMoreData && bytesRead == 0 &&
          timeSource.wallSeconds() - firstRead >= kProbeStallSeconds) {
        engineLogger().error(kHttpCommunicatorComponent,
                             "Inside checkByteRangeAcceptanceByServer. Two byte call timed-out. "
                             "Breaking from the loop.");
        engineLogger().trace(
            "Inside checkByteRangeAcceptanceByServer. Two byte call failed to succeed. Falling "
            "back to single stream.");
        closeProbeRequest();
        return false;
      }
    }
    if (status == kReadFailed || status == kReadNotInitialised || !opened) {
      engineLogger().trace("Inside checkByteRangeAcceptanceByServer. Error: %d", status);
      // Copied before the request is closed, since the retry decision and the log below both need
      // it.
      DownloadError error = getLastError();
      closeProbeRequest();
      if (policy.decide(error) != ACTION_RETRY_NOW) {
        engineLogger().info("Unknown error occurred in 2byte call. Breaking from loop");
        engineLogger().trace(
            "TInside checkByteRangeAcceptanceByServer. Error in two-byte call. Falling back to "
            "single stream.");
        return false;
      }
      engineLogger().warn(kHttpCommunicatorComponent,
                          "Byte-Range Call: some intermittent error while fetching remote file "
                          "size. Retrying now. Error code is %lld and error type is %d",
                          static_cast<long long>(error.code), error.type);
      timeSource.sleepMillis(100, &stop_);
      int64_t elapsed = timeSource.wallSeconds() - start;
      // attempt starts at 0 and is compared before it grows, so four failures are retried and the
      // fifth ends the probe, unless 121 seconds or a cancel end it earlier.
      if (attempt > kProbeMaxAttempt || elapsed >= kProbeTotalSeconds || cancelled_.load()) {
        engineLogger().warn(kHttpCommunicatorComponent,
                            "Byte-Range Call: Retry Count: %d reached for byte and total time "
                            "taken in seconds is %lld",
                            attempt + 1, static_cast<long long>(elapsed));
        engineLogger().trace(
            "TInside checkByteRangeAcceptanceByServer. Error in two-byte call. Falling back to "
            "single stream.");
        return false;
      }
      ++attempt;
      continue;
    }
    std::string statusText = std::to_string(statusCode());
    std::string length;
    getResponseHeaderValue("Content-Length", length);
    closeProbeRequest();
    // Both must match: a server that ignores the range and sends 200 with length 1000 fails, and
    // so does a 206 without a Content-Length.
    if (statusText == "206" && length == "2") return true;
    engineLogger().warn(kHttpCommunicatorComponent,
                        "Status Code: %s and Content-Length: %s does not match the criteria of "
                        "byte range acceptance by server",
                        statusText.c_str(), length.c_str());
    return false;
  }
}

}  // namespace zevado
