#include "core/HTTPConnector.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/CurlTransportPolicy.h"
#include "core/GunzipString.h"
#include "core/HTTPAuthChallenge.h"
#include "core/HttpFieldSyntax.h"
#include "core/LogRedaction.h"
#include "core/OSFacts.h"
#include "core/SocksProxyPair.h"
#include "core/ZevozoLog.h"
#include "platform/SystemProxy.h"
#include "platform/UrlText.h"

namespace zevozo {

// One request or answer header field. Outside the anonymous namespace because
// HTTPConnector's nested Attempt holds a list of them.
struct HttpHeaderField {
  std::string name;
  std::string value;
};

namespace {

constexpr const char* kHTTPConnectorComponent = "HTTPConnector";
constexpr const char* kUserAgentVersion = "5.4.0.534";

// A peer that keeps alternating 401 and 407 answers is given up on after this
// many attempts in one call.
constexpr int kMaxAttempts = 4;

// A proxy's 407s met in one call: the first, and one for each of the two
// answers with credentials. libcurl answers some challenges again on its own
// inside one transfer (a Digest proxy saying stale=true, as often as it
// says it); the transfer is ended at the last one, so a proxy that keeps
// asking is refused as one that turns the pair down.
constexpr int kMaxProxyChallenges = 3;

// Longest header name or value taken from an answer.
constexpr size_t kMaxHeaderText = 2047;

// Stream states shown in the "HTTP stream status received" line.
constexpr int kStreamOpen = 2;
constexpr int kStreamAtEnd = 5;
constexpr int kStreamError = 7;

std::atomic<HTTPConnectorOSVersionProvider> gOSVersionProvider{nullptr};

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  bool append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

bool IsUrlText(const std::string& url) {
  if (url.empty()) return false;
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u > 0x7e) return false;
  }
  return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool IsHttps(const std::string& url) { return StartsWithNoCase(url, "https://"); }

bool HasHttpScheme(const std::string& url) {
  return StartsWithNoCase(url, "http://") || IsHttps(url);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Fields whose values are credentials or session secrets.
bool IsSecretField(const std::string& name) {
  return SameName(name, "Authorization") || SameName(name, "Proxy-Authorization") ||
         SameName(name, "Cookie") || SameName(name, "Set-Cookie") || SameName(name, "Set-Cookie2");
}

constexpr const char* kMasked = "<hidden>";

std::string DoublePercent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r' || text[a] == '\n')) ++a;
  while (b > a &&
         (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' || text[b - 1] == '\n'))
    --b;
  return text.substr(a, b - a);
}

// Both attempts went through the same proxy, or both went direct.
bool SameRoute(const zzplatform::ProxyServer& a, const zzplatform::ProxyServer& b) {
  return (!a.enabled() && !b.enabled()) || zzplatform::SystemProxy::SameProxy(a, b);
}

bool IsPlainAscii(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}


// Header fields compare without case, as HTTP does: setting a field replaces an
// earlier one of the same name in place.
void SetField(std::vector<HttpHeaderField>& fields, const std::string& name,
              const std::string& value) {
  for (auto& f : fields) {
    if (strcasecmp(f.name.c_str(), name.c_str()) == 0) {
      f.value = value;
      return;
    }
  }
  fields.push_back({name, value});
}

}  // namespace

// Credentials answered to one challenge; they stay applied for the rest of the call.
struct HTTPConnector::Credentials : CurlCredentials {
  bool set = false;
};

struct HTTPConnector::CallState {
  const HTTPConnectorRequest* request = nullptr;
  std::string url;
  Credentials proxy;
  Credentials server;
  // The proxy's 407s met so far in this call, in all its attempts.
  int proxyChallenges = 0;
  // The proxy the last attempt went through (none: direct), whose own
  // credentials answer its 407 when the connector was given none.
  zzplatform::ProxyServer proxyServer;
  // The proxy whose 407 `proxy` answered. The setting may name another for
  // a later attempt (an automatic configuration script answers per
  // request): `proxy` never goes there.
  zzplatform::ProxyServer proxyAnswered;
  // The attempt's handle. An attempt answering a Digest challenge keeps the
  // handle of the attempt before when both go the same way (the same proxy,
  // or none): it holds the challenge (nonce, realm), so that the first
  // request carries the answer. A fresh handle would send
  // that request bare and answer the new 407 inside the transfer, where
  // libcurl up to 8.7 decodes the proxy's pair once more: a password holding
  // "%41" went as "A" and the proxy refused it on every plain-http address.
  // Every other attempt starts afresh (NTLM's legs belong to one attempt).
  std::unique_ptr<CURL, void (*)(CURL*)> easy{nullptr, &curl_easy_cleanup};
  // The handle's error buffer, which lives as long as the handle.
  char errorText[CURL_ERROR_SIZE] = {0};
  // The SOCKS proxy of the call's attempts, whose pair goes on each handle
  // before its transfer (it asks in its handshake, never with a 407).
  std::unique_ptr<SocksProxyPair> socks;
  // The last attempt's SOCKS proxy turned it down for its pair.
  bool socksRefused = false;
};

// What one attempt received: the last answer's status line, fields and body
// (an answer that is followed by another in the same exchange, such as a 100
// or an authentication round inside the transfer library, is dropped).
struct HTTPConnector::Attempt {
  HTTPConnector* owner = nullptr;
  size_t maxBody = kHTTPConnectorDefaultMaxBodyBytes;
  bool headRequest = false;  // answers carry no body whatever they declare
  bool sawStatusLine = false;
  int status = 0;
  std::vector<HttpHeaderField> fields;
  std::string body;
  // The answer was cut off at maxBody; declared > 0 when its Content-Length
  // said so before any of it was read.
  bool tooLarge = false;
  unsigned long long declared = 0;
  // The call's count of proxy 407s, which this attempt's adds to; the
  // transfer ended at the last one allowed (proxyGaveUp).
  int* proxyChallenges = nullptr;
  bool proxyGaveUp = false;

  // At the end of a final answer's header section: a declared body above the
  // limit is refused before it is read.
  bool declaresTooMuch() {
    if (headRequest || status < 200 || status == 204 || status == 304) return false;
    for (const auto& f : fields) {
      if (!SameName(f.name, "Content-Length")) continue;
      const std::string& v = f.value;
      if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) continue;
      errno = 0;
      unsigned long long length = strtoull(v.c_str(), nullptr, 10);
      if (errno == ERANGE || length > maxBody) {
        declared = errno == ERANGE ? ULLONG_MAX : length;
        return true;
      }
    }
    return false;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* a = static_cast<Attempt*>(self);
    size_t n = size * count;
    std::string line(data, n);
    if (StartsWithNoCase(line, "HTTP/")) {
      a->sawStatusLine = true;
      a->status = 0;
      a->fields.clear();
      a->body.clear();
      size_t sp = line.find(' ');
      if (sp != std::string::npos) a->status = atoi(line.c_str() + sp + 1);
      return n;
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // An obsolete folded continuation of the previous field.
      if (!a->fields.empty()) a->fields.back().value += " " + Trim(line);
      return n;
    }
    std::string trimmed = Trim(line);
    if (trimmed.empty()) {
      if (a->status == 407 && a->proxyChallenges &&
          ++*a->proxyChallenges >= kMaxProxyChallenges) {
        // Nothing answers this one: libcurl must not either.
        a->proxyGaveUp = true;
        return 0;
      }
      if (a->declaresTooMuch()) {
        a->tooLarge = true;
        return 0;  // ends the transfer before the body
      }
      return n;
    }
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos) return n;
    a->fields.push_back({Trim(trimmed.substr(0, colon)), Trim(trimmed.substr(colon + 1))});
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* a = static_cast<Attempt*>(self);
    size_t n = size * count;
    if (n > a->maxBody - a->body.size()) {
      a->tooLarge = true;
      return 0;  // ends the transfer
    }
    a->body.append(data, n);
    return n;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* a = static_cast<Attempt*>(self);
    return a->owner->cancelRequested_.load() ? 1 : 0;
  }

  std::vector<std::string> values(const char* name) const {
    std::vector<std::string> out;
    for (const auto& f : fields)
      if (SameName(f.name, name)) out.push_back(f.value);
    return out;
  }
};

HTTPConnector::HTTPConnector() { initializeTransport(); }

HTTPConnector::~HTTPConnector() {
  // Not under asyncMutex_: the callback may be inside SendHTTPRequestAsync.
  if (worker_.hasThread()) worker_.joinThread();
}

bool HTTPConnector::initializeTransport() { return CurlTransportPolicy::initialize(); }

void HTTPConnector::setLogger(Logger* logger) { logger_ = logger; }

bool HTTPConnector::setProxyCredentials(const std::string& userName, const std::string& password) {
  if (userName.empty()) {
    logLine(kLogTrace, "Empty userName while setting proxy credentials for HTTP request");
    return false;
  }
  proxyUserName_ = userName;
  proxyPassword_ = password;
  return true;
}

void HTTPConnector::setProcessCAFile(const std::string& path) {
  CurlTransportPolicy::setProcessCAFile(path);
}

std::string HTTPConnector::processCAFile() { return CurlTransportPolicy::processCAFile(); }

std::string HTTPConnector::applyProcessCAFileSetting() {
  const char* setting = std::getenv("ZADARIZIZO_TLS_CA_FILE");
  CurlTransportPolicy::setProcessCAFile(setting ? setting : "");
  return CurlTransportPolicy::processCAFile();
}

void HTTPConnector::setCAFile(const std::string& path) { caFile_ = path; }

void HTTPConnector::logLine(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZevozoLogToV(logger_, level, kHTTPConnectorComponent, format, args);
  va_end(args);
}

void HTTPConnector::newRequestId() {
  std::string id;
  StringUtils::generateUUIDString(id);
  std::lock_guard<std::mutex> lock(attemptMutex_);
  requestId_ = id;
  cancelRequested_.store(false);
}

std::string HTTPConnector::currentRequestId() const {
  std::lock_guard<std::mutex> lock(attemptMutex_);
  return requestId_;
}

bool HTTPConnector::cancelAttempt(const std::string& requestId) {
  std::lock_guard<std::mutex> lock(attemptMutex_);
  if (requestId.empty() || requestId != requestId_ || !attemptRunning_) return false;
  cancelRequested_.store(true);
  return true;
}

HTTPConnectorResponse HTTPConnector::SendHTTPRequest(const HTTPConnectorRequest& request,
                                                     HTTPHeaderMap* responseHeaders,
                                                     std::string* responseBody) {
  if (request.baseUrl.empty() || request.method.empty() || !IsHttpToken(request.method) ||
      !responseHeaders || !responseBody) {
    logLine(kLogError, "Invalid arguments to SendHTTPRequest");
    return kHTTPConnectorInvalidArguments;
  }
  CallState call;
  call.request = &request;
  call.url = request.fullUrl();

  std::string listed;
  for (const auto& [name, value] : request.headers) {
    if (SameName(name, "authorization")) continue;
    listed += name + " : " + (IsSecretField(name) ? kMasked : value) + "\n";
  }
  logLine(kLogInfo,
          "Sending HTTP request message: Method: %s || URL: %s || Timeout: %d || Compression: %s "
          "|| Request headers: %s",
          request.method.c_str(), redactUrlForLog(call.url).c_str(), request.timeoutSeconds,
          request.compression ? "true" : "false", listed.c_str());

  int attempts = 0;
  Attempt attempt;
  int result = kHTTPConnectorFailed;
  auto nextAttempt = [&]() -> bool {
    if (attempts >= kMaxAttempts) {
      logLine(kLogError, "Giving up after %d attempts: authentication keeps being demanded",
              attempts);
      result = kHTTPConnectorProxyAuthFailed;
      return false;
    }
    ++attempts;
    newRequestId();
    attempt = Attempt();
    result = runAttempt(call, responseHeaders, responseBody, &attempt);
    return true;
  };

  nextAttempt();
  // A SOCKS proxy that asked in its handshake: once more where it went
  // without a pair and one is held for that proxy now (the attempt puts it
  // on); otherwise that is its refusal, of the pair it was offered (191) or
  // for want of one (190).
  if (call.socksRefused && call.socks->mayGoAgain()) {
    logLine(kLogInfo,
            "The SOCKS proxy %s port %d asks for credentials: going again with those held for it now",
            call.proxyServer.host.c_str(), call.proxyServer.port);
    nextAttempt();
  }
  if (call.socksRefused) {
    logLine(kLogError, "The SOCKS proxy %s port %d asks for credentials: %s",
            call.proxyServer.host.c_str(), call.proxyServer.port,
            call.socks->pairPut() ? "it refused the ones held for it" : "none are held for it");
    result = call.socks->pairPut() ? kHTTPConnectorProxyAuthFailed : kHTTPConnectorProxyAuthRequired;
  }
  bool proxyRetried = false;
  while (result == kHTTPConnectorProxyAuthRequired && !call.socksRefused) {
    if (call.proxyChallenges >= kMaxProxyChallenges) {
      result = kHTTPConnectorProxyAuthFailed;
      break;
    }
    responseBody->clear();
    responseHeaders->clear();
    // A pair belongs to one proxy: the one held for the proxy that asked (the
    // user's, else its setting's own), never the connector's, which names no
    // proxy and would reach any that asks.
    zzplatform::ProxyCredentialPair proxyCredentials;
    zzplatform::SystemProxy::CredentialsFor(call.proxyServer, &proxyCredentials);
    if (!applyAuthenticationCredentials(attempt, true, proxyCredentials.user,
                                        proxyCredentials.password, &call.proxy)) {
      result = kHTTPConnectorFailed;
      break;
    }
    call.proxyAnswered = call.proxyServer;
    if (!nextAttempt()) break;
    if (result == 401) {
      responseBody->clear();
      if (!applyAuthenticationCredentials(attempt, false, serverUserName_, serverPassword_,
                                          &call.server)) {
        result = kHTTPConnectorFailed;
      } else if (!nextAttempt()) {
        break;
      }
      if (!proxyRetried) break;
      continue;
    }
    if (result == kHTTPConnectorProxyAuthRequired) {
      if (!SameRoute(call.proxyServer, call.proxyAnswered)) {
        // Another proxy asks: its first 407, answered with its own pair.
        proxyRetried = false;
        continue;
      }
      if (proxyRetried || proxyCredentials.user.empty()) {
        result = kHTTPConnectorProxyAuthFailed;
        break;
      }
      proxyRetried = true;
      continue;
    }
    break;
  }

  std::string received;
  for (const auto& [name, value] : *responseHeaders)
    received += name + " : " + (IsSecretField(name) ? kMasked : value) + "\n";
  logLine(kLogInfo, "Received HTTP response:\nURL = %s\nResponse code = %d\nResponse headers:\n%s",
          redactUrlForLog(call.url).c_str(), lastStatusCode_.load(), received.c_str());
  return result;
}

void HTTPConnector::reportProxySettings(const zzplatform::SystemProxySettings* settings) {
  if (!settings) {
    logLine(kLogDebug, "Unable to get Proxy Dictionary");
    return;
  }
  bool any = false;
  if (settings->http.enabled()) {
    any = true;
    logLine(kLogInfo, "Proxy Detected - Direct (http)");
    logLine(kLogInfo, "Proxy URL: %s:%d", settings->http.host.c_str(), settings->http.port);
  }
  if (settings->https.enabled()) {
    any = true;
    logLine(kLogInfo, "Proxy Detected - Direct (https)");
    logLine(kLogInfo, "Proxy URL: %s:%d", settings->https.host.c_str(), settings->https.port);
  }
  if (settings->autoDiscovery || settings->autoConfig) {
    any = true;
    logLine(kLogInfo, settings->autoDiscovery ? "Proxy Detected - WPAD" : "Proxy Detected - PAC");
    if (!settings->autoConfigUrl.empty())
      logLine(kLogInfo, "Proxy URL: %s", redactUrlForLog(settings->autoConfigUrl).c_str());
  }
  if (!any) logLine(kLogInfo, "No default proxy present on machine");
}

int HTTPConnector::runAttempt(CallState& call, HTTPHeaderMap* headers, std::string* body,
                              Attempt* attempt) {
  const HTTPConnectorRequest& request = *call.request;
  attempt->owner = this;
  attempt->maxBody = request.maxBodyBytes;
  attempt->headRequest = request.method == "HEAD";
  attempt->proxyChallenges = &call.proxyChallenges;
  call.socksRefused = false;
  logLine(kLogDebug, "URL: %s", DoublePercent(redactUrlForLog(call.url)).c_str());

  zzplatform::SystemProxySettings proxySettings;
  bool haveProxySettings = zzplatform::SystemProxy::GetSettingsFor(call.url, &proxySettings);
  reportProxySettings(haveProxySettings ? &proxySettings : nullptr);
  const zzplatform::ProxyServer proxyServer =
      !haveProxySettings ? zzplatform::ProxyServer()
                         : IsHttps(call.url) ? proxySettings.https : proxySettings.http;
  // The pair answered another proxy's 407: this one gets its own, if it asks.
  if (call.proxy.set && !SameRoute(call.proxyAnswered, proxyServer)) call.proxy = Credentials();

  if (!IsUrlText(call.url) || !HasHttpScheme(call.url)) {
    logLine(kLogError, "Unable to create the HTTP request message for this URL");
    return kHTTPConnectorFailed;
  }

  // Default fields, then the caller's; a field with an empty name or value, one
  // that could break out of its line, or one whose value is not plain ASCII
  // (the connector's fields are ASCII text) is left out.
  std::vector<HttpHeaderField> fields;
  SetField(fields, "User-Agent", "Zadarizizo");
  SetField(fields, "Content-Type", "text/xml; charset=utf-8");
  SetField(fields, "Connection", "close");
  if (request.compression) SetField(fields, "Accept-Encoding", "compress, gzip");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || value.empty()) continue;
    if (!IsHttpRequestField(name, value) || !IsPlainAscii(value)) {
      logLine(kLogWarn, "Request header field left out: not plain ASCII text");
      continue;
    }
    SetField(fields, name, value);
  }
  bool sendBody = (request.method == "PUT" || request.method == "POST") && !request.body.empty();
  if (sendBody) {
    char length[32];
    snprintf(length, sizeof length, "%5lld", static_cast<long long>(request.body.size()));
    SetField(fields, "Content-Length", length);
  }

  HeaderList list;
  bool ok = true;
  for (const auto& f : fields) ok = ok && list.append(f.name + ": " + f.value);
  // No "Expect: 100-continue" round: the body goes with the request.
  ok = ok && list.append("Expect:");

  // A handle that went through another proxy keeps that proxy's pair and
  // challenge state: it is never reused.
  const bool answersDigest = (call.proxy.set && call.proxy.scheme == HTTPAuthScheme::kDigest) ||
                             (call.server.set && call.server.scheme == HTTPAuthScheme::kDigest);
  if (!answersDigest || !call.easy || !SameRoute(call.proxyServer, proxyServer))
    call.easy.reset(curl_easy_init());
  if (!ok || !call.easy.get()) {
    logLine(kLogError, "Unable to create the HTTP request stream");
    return kHTTPConnectorFailed;
  }
  CURL* h = call.easy.get();
  char* errorText = call.errorText;
  errorText[0] = '\0';
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };

  // The system proxy, always set explicitly: "" means a direct connection.
  CurlTransportSettings transport;
  transport.caFile = caFile_;
  call.proxyServer = proxyServer;
  if (haveProxySettings) {
    transport.proxyUrl = proxyServer.url();
    transport.noProxy = proxySettings.noProxy;
  }
  if (request.timeoutSeconds > 0)
    transport.totalTimeoutMillis = static_cast<long>(request.timeoutSeconds) * 1000L;
  transport.errorBuffer = errorText;
  ok = CurlTransportPolicy::apply(h, transport);
  set(curl_easy_setopt(h, CURLOPT_URL, call.url.c_str()));
  if (!call.socks || !zzplatform::SystemProxy::SameProxy(call.socks->proxy(), call.proxyServer))
    call.socks = std::make_unique<SocksProxyPair>(call.proxyServer);
  ok = ok && call.socks->putOn(h);
  if (call.proxy.set)
    ok = ok && CurlTransportPolicy::applyCredentials(h, CurlAuthTarget::kProxy, call.proxy);
  if (call.server.set)
    ok = ok && CurlTransportPolicy::applyCredentials(h, CurlAuthTarget::kServer, call.server);

  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()));
  if (request.method == "GET") {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else {
    if (sendBody) {
      // Not copied: the request outlives the transfer.
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size())));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
    }
    set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }

  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Attempt::onHeader));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, attempt));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Attempt::onBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, attempt));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Attempt::onProgress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, attempt));
  if (!ok) {
    logLine(kLogError, "Unable to create the HTTP request stream");
    return kHTTPConnectorFailed;
  }
  if (request.timeoutSeconds <= 0) {
    // No time at all to wait for an answer.
    logLine(kLogDebug, "HTTP stream status received: %d.", kStreamOpen);
    return kHTTPConnectorTimeout;
  }

  {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    attemptRunning_ = true;
  }
  CURLcode rc = curl_easy_perform(h);
  {
    std::lock_guard<std::mutex> lock(attemptMutex_);
    attemptRunning_ = false;
  }
  long verifyResult = 0;
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  bool cancelled = cancelRequested_.load();

  if (attempt->tooLarge) {
    lastStatusCode_.store(attempt->status);
    if (attempt->declared > 0)
      logLine(kLogError,
              "Response body of %llu bytes refused: more than the request's limit of %zu bytes",
              attempt->declared, request.maxBodyBytes);
    else
      logLine(kLogError,
              "Response body refused: it grew past the request's limit of %zu bytes",
              request.maxBodyBytes);
    return kHTTPConnectorBodyTooLarge;
  }
  if (call.socks->refused(h, rc)) {
    // Told and answered by the call (SendHTTPRequest).
    call.socksRefused = true;
    return call.socks->pairPut() ? kHTTPConnectorProxyAuthFailed : kHTTPConnectorProxyAuthRequired;
  }
  if (attempt->proxyGaveUp) {
    logLine(kLogError, "The proxy keeps demanding authentication: its pair is taken as refused");
    rc = CURLE_OK;
  }
  if (rc == CURLE_OK || connectCode == 407) {
    // A proxy that refuses the tunnel with 407 answered all the same: its
    // answer is read like any other.
    if (rc != CURLE_OK) {
      attempt->sawStatusLine = true;
      attempt->status = 407;
    }
    logLine(kLogDebug, "HTTP stream status received: %d.", kStreamAtEnd);
    return readResponse(*attempt, headers, body);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_ABORTED_BY_CALLBACK) {
    logLine(kLogDebug, "HTTP stream status received: %d.", kStreamOpen);
    return cancelled ? kHTTPConnectorFailed : kHTTPConnectorTimeout;
  }
  logLine(kLogDebug, "HTTP stream status received: %d.", kStreamError);
  logLine(kLogError, "Stream error: %d, %d", static_cast<int>(rc), static_cast<int>(verifyResult));
  logLine(kLogDebug, "Transfer error: %s", errorText[0] ? errorText : curl_easy_strerror(rc));
  return resultForTransferError(rc, verifyResult);
}

int HTTPConnector::readResponse(Attempt& attempt, HTTPHeaderMap* headers, std::string* body) {
  if (!attempt.sawStatusLine) {
    // Nothing readable came back: a failed exchange, not an empty success.
    logLine(kLogError, "Unable to get Response Header properties");
    return kHTTPConnectorTransportError;
  }
  int status = attempt.status;
  lastStatusCode_.store(status);
  logLine(kLogInfo, "HTTP status code received: %d.", status);
  int result = kHTTPConnectorOK;
  if (status == 407) {
    logLine(kLogError,
            "HTTP Request Status code received: 407. The proxy requires authentication.");
    result = kHTTPConnectorProxyAuthRequired;
  } else if (status >= 400 && status <= 599) {
    logLine(kLogError, "received response code %d", status);
    result = status;
  }

  logLine(kLogDebug, "Reading HTTP response header...");
  if (attempt.fields.empty()) {
    logLine(kLogError, "Response Header count is 0.");
  } else {
    for (size_t i = 0; i < attempt.fields.size(); ++i) {
      const HttpHeaderField& f = attempt.fields[i];
      if (f.name.empty() || f.name.size() > kMaxHeaderText || f.value.size() > kMaxHeaderText ||
          !IsPlainAscii(f.name) || !IsPlainAscii(f.value)) {
        logLine(kLogWarn, "Unable to get HTTP response header key and value at index %d",
                static_cast<int>(i));
        continue;
      }
      (*headers)[f.name] = f.value;
    }
  }

  logLine(kLogDebug, "Reading HTTP response message...");
  if (attempt.body.empty()) {
    logLine(kLogError, "Response message is empty");
    return result;
  }
  *body = std::move(attempt.body);
  attempt.body.clear();

  // The answer's own Content-Encoding decides, not one left in the map by an
  // earlier answer.
  bool gzipped = false;
  for (const auto& f : attempt.fields)
    if (f.name == "Content-Encoding" && f.value.find("gzip") != std::string::npos) gzipped = true;
  if (gzipped) {
    std::string inflated;
    bool tooLarge = false;
    if (GunzipString(*body, inflated, attempt.maxBody, &tooLarge)) {
      *body = std::move(inflated);
    } else if (tooLarge) {
      body->clear();
      logLine(kLogError,
              "Response body refused: inflated it grows past the request's limit of %zu bytes",
              attempt.maxBody);
      return kHTTPConnectorBodyTooLarge;
    } else {
      logLine(kLogWarn, "Some error occured in unzip");
    }
  }
  return result;
}

bool HTTPConnector::applyAuthenticationCredentials(const Attempt& response, bool proxy,
                                                   const std::string& userName,
                                                   const std::string& password, Credentials* out) {
  std::vector<std::string> challenges =
      response.values(proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
  if (challenges.empty()) {
    logLine(kLogError,
            "Failed to create authentication object from response in "
            "applyAuthenticationCredentials");
    return false;
  }
  HTTPAuthScheme scheme = HTTPAuthChallenge::strongestScheme(challenges);
  if (scheme == HTTPAuthScheme::kNone) {
    logLine(kLogError,
            "Failed to create proxy authentication object. Stream error: %d, %d in "
            "applyAuthenticationCredentials",
            0, 0);
    return false;
  }
  std::string domain, user;
  HTTPAuthChallenge::splitAccount(userName, &domain, &user);
  Credentials c;
  c.set = true;
  c.scheme = scheme;
  c.user = HTTPAuthChallenge::requiresAccountDomain(scheme) && !domain.empty()
               ? domain + "\\" + user
               : user;
  c.password = password;
  *out = std::move(c);
  return true;
}

int HTTPConnector::SendHTTPRequestAsync(const HTTPConnectorRequest& request, void* userData,
                                        HTTPConnectorCallback callback) {
  std::lock_guard<std::mutex> lock(asyncMutex_);
  if (busy_.load()) {
    logLine(kLogError, "SendHTTPRequestAsync: Another async request already in progress ");
    return kHTTPConnectorInvalidArguments;
  }
  if (request.baseUrl.empty() || request.method.empty()) {
    logLine(kLogError, "SendHTTPRequestAsync: Invalid arguments");
    return kHTTPConnectorInvalidArguments;
  }
  // The previous worker has cleared busy_ and is on its way out.
  if (worker_.hasThread()) worker_.joinThread();
  pendingRequest_ = request;
  userData_ = userData;
  callback_ = callback;
  busy_.store(true);
  if (!worker_.createThread(&HTTPConnector::workerMain, this)) {
    busy_.store(false);
    logLine(kLogError, "SendHTTPRequestAsync: Failed in thread creation");
    return kHTTPConnectorFailed;
  }
  return 0;
}

void HTTPConnector::workerMain(void* data) {
  auto* self = static_cast<HTTPConnector*>(data);
  HTTPHeaderMap headers;
  std::string body;
  int result = self->SendHTTPRequest(self->pendingRequest_, &headers, &body);
  if (self->callback_) self->callback_(result, &headers, &body, self->userData_);
  self->busy_.store(false);
}

bool HTTPConnector::parseURL(const std::string& url, HTTPConnectorRequest* out) {
  if (!out) return false;
  const zzplatform::UrlTextParts parts = zzplatform::SplitUrlText(url);
  const std::string& hostPort = parts.authority;
  size_t colon = hostPort.rfind(':');
  std::string host = hostPort.substr(0, colon);
  std::string portText = colon == std::string::npos ? "" : hostPort.substr(colon + 1);
  out->baseUrl = host;
  out->path = parts.path;
  if (parts.scheme == "https")
    out->port = 443;
  else if (portText.empty())
    out->port = 80;
  else
    out->port = StringUtils::getIntFromString(portText);
  return true;
}

std::string HTTPConnector::buildURLWithQueryParameters(const std::string& url,
                                                       const QueryParameters& parameters) {
  return StringUtils::appendQueryParameters(url, parameters);
}

void HTTPConnector::setOSVersionProvider(HTTPConnectorOSVersionProvider provider) {
  gOSVersionProvider.store(provider);
}

bool HTTPConnector::systemVersion(int64_t* major, int64_t* minor) {
  if (!major || !minor) return false;
  OSVersion version;
  if (!GetCurrentOSVersion(version)) return false;
  *major = version.major;
  *minor = version.minor;
  return true;
}

std::string HTTPConnector::buildUserAgent(const std::string& prefix) {
  std::string agent = prefix + "/" + kUserAgentVersion + "/" + "Mac";
  HTTPConnectorOSVersionProvider provider = gOSVersionProvider.load();
  if (!provider) provider = &HTTPConnector::systemVersion;
  int64_t major = 0, minor = 0;
  if (provider(&major, &minor)) {
    char text[64];
    snprintf(text, sizeof text, "-%lld.%lld", static_cast<long long>(major),
             static_cast<long long>(minor));
    agent += text;
  }
  return agent;
}

HTTPConnectorResponse HTTPConnector::resultForTransferError(int curlCode, long verifyResult) {
  switch (curlCode) {
    case CURLE_OK:
      return kHTTPConnectorOK;
    case CURLE_OPERATION_TIMEDOUT:
      return kHTTPConnectorTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
      return kHTTPConnectorFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHTTPConnectorNameResolution;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:   // closed without any answer
    case CURLE_PARTIAL_FILE:  // closed before the whole body came
      return kHTTPConnectorTransportError;
    case CURLE_PROXY:
      return kHTTPConnectorProxyError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // only schemes we allow get here: an HTTP/0.9 answer
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_HTTP_POST_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return kHTTPConnectorProtocolError;
    case CURLE_PEER_FAILED_VERIFICATION:
      switch (verifyResult) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
          return kHTTPConnectorTLSCertExpired;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
          return kHTTPConnectorTLSUnknownRoot;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
          return kHTTPConnectorTLSNoRoot;
        default:
          return kHTTPConnectorTLSError;
      }
    default:
      return kHTTPConnectorTLSError;
  }
}

}  // namespace zevozo
