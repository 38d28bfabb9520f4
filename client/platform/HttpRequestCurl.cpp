#include "client/platform/HttpRequestCurl.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "client/platform/ServiceUrl.h"
#include "core/CurlTransportPolicy.h"
#include "core/HttpFieldSyntax.h"
#include "core/LogRedaction.h"
#include "core/SocksProxyPair.h"
#include "core/StringUtils.h"
#include "core/UrlSecrets.h"
#include "platform/SystemProxy.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kHttpRequestCurlComponent[] = "HttpRequestCurl";
// Lines about the answer as it arrives.
constexpr char kResponseComponent[] = "HttpRequestDelegate";
constexpr long kMaxRedirects = 16;
// A proxy's 407s met by one request: the first, and one for each of at most
// two answers with credentials. libcurl answers some challenges again on its
// own inside one transfer (a Digest proxy saying stale=true, as often as it
// says it): the transfer ends at the last one, which is then the proxy's
// refusal of the pair.
constexpr int kMaxProxyChallenges = 3;

using HttpRequestCurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HttpRequestCurlFields = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What the callbacks of one exchange share with the sender.
struct HttpRequestCurlExchange {
  CURL* handle = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  HttpRestResponseData record;
  bool sawStatusLine = false;
  bool refusedAddress = false;
  // Set for a request that carries a secret: the origin every request of the
  // exchange, redirects included, must keep.
  std::string requiredOrigin;
  std::string refusedOrigin;
  // The proxy's 407s met by this request, over both transfers; the transfer
  // was ended at the last one allowed.
  int proxyChallenges = 0;
  bool proxyGaveUp = false;
};

// Fields that carry nothing but the request's form; every other field (an
// Authorization, a cookie, a client id or key, a user token) may be a secret.
bool HttpRequestCurlIsPlainField(const std::string& name) {
  for (const char* plain : {"Accept", "Accept-Encoding", "Accept-Language", "Connection", "Content-Length",
                            "Content-Type", "User-Agent", "X-Request-Id", "X-Session-Id"})
    if (strcasecmp(name.c_str(), plain) == 0) return true;
  return false;
}

// A body (token grants carry device tokens, client secrets and refresh
// tokens in it), a field that is not plainly harmless, or a URL with a
// credential in it.
bool HttpRequestCurlCarriesSecret(const HttpRequestParams& p, const std::string& url, const std::string& body) {
  if (!body.empty() || zevozo::urlCarriesSecret(url)) return true;
  for (const auto& [name, value] : p.headers)
    if (!HttpRequestCurlIsPlainField(name)) return true;
  return false;
}

std::string HttpRequestCurlTrim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return text.substr(a, b - a);
}

// Every status line starts a new answer (a redirect's, an interim 1xx, a
// proxy's CONNECT answer): only the last one's fields and body are kept.
size_t HttpRequestCurlOnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<HttpRequestCurlExchange*>(user);
  size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    HttpRestResponseData& r = exchange->record;
    r.headers.clear();
    r.body.clear();
    size_t space = line.find(' ');
    int code = 0;
    if (space != std::string::npos) {
      for (size_t i = space + 1;
           i < line.size() && i < space + 4 && isdigit(static_cast<unsigned char>(line[i])); ++i)
        code = code * 10 + (line[i] - '0');
    }
    r.httpResponseCode = static_cast<int16_t>(code);
    exchange->sawStatusLine = true;
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    if (!exchange->record.headers.empty()) {
      std::string& value = exchange->record.headers.back().second;
      value += (value.empty() ? "" : " ") + HttpRequestCurlTrim(line);
    }
  } else if (line.empty()) {
    if (exchange->record.httpResponseCode == 407 &&
        ++exchange->proxyChallenges >= kMaxProxyChallenges) {
      // Nothing answers this one: libcurl must not either.
      exchange->proxyGaveUp = true;
      return 0;
    }
  } else {
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      exchange->record.headers.emplace_back(line.substr(0, colon),
                                            HttpRequestCurlTrim(line.substr(colon + 1)));
  }
  return length;
}

size_t HttpRequestCurlOnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<HttpRequestCurlExchange*>(user);
  size_t length = size * count;
  exchange->record.body.append(data, length);
  RuvodiLog(kResponseComponent, kLogInfo, "", "URLSessionDataTask didReceiveData %lu bytes",
            static_cast<unsigned long>(length));
  return length;
}

int HttpRequestCurlOnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* exchange = static_cast<HttpRequestCurlExchange*>(user);
  return exchange->cancelled->load() ? 1 : 0;
}

// Before each request on a connection, the first and every redirect: a
// request that carries a secret stays with its origin (scheme, host and
// port), and plain http goes to this machine only. Nothing of the request has
// been sent yet.
int HttpRequestCurlOnPrerequest(void* user, char*, char*, int, int) {
  auto* exchange = static_cast<HttpRequestCurlExchange*>(user);
  char* url = nullptr;
  if (curl_easy_getinfo(exchange->handle, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) {
    exchange->refusedAddress = true;
    return CURL_PREREQFUNC_ABORT;
  }
  if (!exchange->requiredOrigin.empty()) {
    const std::string origin = ServiceUrlOrigin(url);
    if (origin != exchange->requiredOrigin) {
      exchange->refusedOrigin = origin.empty() ? std::string("(unparsable)") : origin;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  if (IsSecureOrLoopbackUrl(url)) return CURL_PREREQFUNC_OK;
  exchange->refusedAddress = true;
  return CURL_PREREQFUNC_ABORT;
}

// A proxy's CONNECT answer outside 2xx (its refusal, a 407, a gateway
// error) is the proxy's, never the service's: retrying it changes nothing.
bool HttpRequestCurlTunnelRefused(long connectCode) {
  return connectCode != 0 && (connectCode < 200 || connectCode > 299);
}

// The proxy answered 407: to the request itself (plain http through it) or
// to the tunnel's CONNECT.
bool HttpRequestCurlProxyAsked(CURL* handle, CURLcode rc) {
  long code = 0;
  if (rc == CURLE_OK) {
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  } else {
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &code);
  }
  return code == 407;
}

HttpRequestStatus HttpRequestCurlClassify(CURLcode rc, long connectCode) {
  if (HttpRequestCurlTunnelRefused(connectCode)) return HttpRequestStatus::PROXY_ERROR;
  if (zevozo::CurlTransportPolicy::isTlsFailure(rc)) return HttpRequestStatus::NOT_RUN;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpRequestStatus::TIMED_OUT;
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpRequestStatus::CANCELLED;
    case CURLE_URL_MALFORMAT:
      return HttpRequestStatus::REQUEST_NOT_BUILT;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return HttpRequestStatus::PROXY_ERROR;
    case CURLE_USE_SSL_FAILED:
      return HttpRequestStatus::NOT_RUN;
    default:
      return HttpRequestStatus::NETWORK_ERROR;
  }
}

// The request's fields as libcurl lines; false when the list cannot be made.
bool HttpRequestCurlFieldLines(const HttpFieldList& headers, bool emptyBody,
                               HttpRequestCurlFields& out) {
  HttpFieldList fields;
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (!zevozo::IsHttpRequestField(name, value) || !zevozo::StringUtils::isValidUTF8(value)) {
      // Neither name nor value is logged: the value may be a credential.
      RuvodiLog(kHttpRequestCurlComponent, kLogWarn, "",
                "%s: Header field %lu left out: not a valid field", "SendHttpRequestSyncInternal",
                static_cast<unsigned long>(i));
      continue;
    }
    if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;  // the computed one wins
    auto same = std::find_if(fields.begin(), fields.end(), [&name](const auto& f) {
      return strcasecmp(f.first.c_str(), name.c_str()) == 0;
    });
    if (same != fields.end()) {
      same->second = value;
    } else {
      fields.emplace_back(name, value);
    }
  }
  std::vector<std::string> lines;
  for (const auto& [name, value] : fields)
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  // libcurl computes the length of a body it sends; an empty one is stated here.
  if (emptyBody) lines.emplace_back("Content-Length: 0");
  lines.emplace_back("Expect:");
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return false;
    }
    list = grown;
  }
  out.reset(list);
  return true;
}

// The pair to answer `proxy` with: the one this process holds for it; else
// the library's stored pair, where `proxy` is the one the system gives for the
// address that pair belongs to (the workflow service's). Asked before any
// 407 (the library answers the challenge itself), so it neither waits nor
// notes the proxy as one that asked.
zzplatform::ProxyCredentialPair HttpRequestCurlProxyPair(const HttpRequestParams& p,
                                                         const zzplatform::ProxyServer& proxy) {
  zzplatform::ProxyCredentialPair pair;
  if (zzplatform::SystemProxy::HeldCredentialsFor(proxy, &pair)) return pair;
  zzplatform::ProxyServer owner;
  if (!p.proxyUserName.empty() &&
      zzplatform::SystemProxy::ProxyForUrl(p.proxyCredentialsUrl, &owner) &&
      zzplatform::SystemProxy::SameProxy(owner, proxy))
    return {p.proxyUserName, p.proxyPassword};
  return {};
}

}  // namespace

HttpRequestCurl::HttpRequestCurl(const char* tag) : HttpRequest(tag) {
  zevozo::CurlTransportPolicy::initialize();
}

HttpRequestCurl::~HttpRequestCurl() = default;

void HttpRequestCurl::Cancel() {
  RuvodiLog(kHttpRequestCurlComponent, kLogInfo, "", "%s: invoked", "Cancel");
  cancelled_.exchange(true);
}

HttpRequestStatus HttpRequestCurl::SendHttpRequestSyncInternal() {
  HttpRequestParams& p = params();
  std::string url = p.url;
  try {
    std::string query;
    if (RuvodiStringUtils::BuildQueryString(&p.queryParameters, query) && !query.empty())
      url += "?" + query;
  } catch (const std::exception&) {
    RuvodiLog(tag().c_str(), kLogError, "", "Exception thrown in %s",
              "SendHttpRequestSyncInternal");
    url = p.url;
  }
  // Queries and token-shaped path segments carry credentials: never logged.
  RuvodiLog(kHttpRequestCurlComponent, kLogInfo, "", "%s: Calling endpoint %s",
            "SendHttpRequestSyncInternal", zevozo::redactUrlForLog(url).c_str());

  ServiceUrlParts parts;
  if (!SplitServiceUrl(url, parts)) return HttpRequestStatus::REQUEST_NOT_BUILT;
  // A platform text ends at its first NUL.
  const std::string body = p.body.substr(0, p.body.find('\0'));
  if (!zevozo::StringUtils::isValidUTF8(body)) return HttpRequestStatus::REQUEST_NOT_BUILT;
  HttpRequestCurlFields fields(nullptr, &curl_slist_free_all);
  if (!HttpRequestCurlFieldLines(p.headers, body.empty(), fields))
    return HttpRequestStatus::REQUEST_NOT_BUILT;

  if (cancelled_.load()) return HttpRequestStatus::CANCELLED;
  HttpRequestCurlHandle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return HttpRequestStatus::REQUEST_NOT_BUILT;
  CURL* h = handle.get();

  const long t = std::max<long>(p.timeoutSeconds, 1);
  char errorText[CURL_ERROR_SIZE] = {0};
  zevozo::CurlTransportSettings transport;
  zzplatform::SystemProxySettings proxy;
  zzplatform::ProxyServer proxyServer;
  if (zzplatform::SystemProxy::GetSettingsFor(url, &proxy)) {
    proxyServer = parts.scheme == "https" ? proxy.https : proxy.http;
    transport.proxyUrl = proxyServer.url();
    transport.noProxy = proxy.noProxy;
  }
  transport.followRedirects = true;
  transport.maxRedirects = kMaxRedirects;
  transport.connectTimeoutSeconds = t;
  transport.totalTimeoutMillis = 2 * t * 1000;
  transport.lowSpeedLimitBytes = 1;
  transport.lowSpeedTimeSeconds = t;
  transport.errorBuffer = errorText;
  bool ok = zevozo::CurlTransportPolicy::apply(h, transport);
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };

  HttpRequestCurlExchange exchange;
  exchange.handle = h;
  exchange.cancelled = &cancelled_;
  exchange.record.status = HttpRequestStatus::SUCCESS;
  if (HttpRequestCurlCarriesSecret(p, url, body)) exchange.requiredOrigin = ServiceUrlOrigin(url);
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.GetMethodName()));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields.get()));
  if (!body.empty()) {
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
    // A redirect repeats the request as it was, method and body.
    set(curl_easy_setopt(h, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL)));
  }
  // The pair held for this proxy (the user's, else its setting's own); the
  // library's stored pair only for the proxy it belongs to. Sent to an http
  // proxy only once its 407 named its schemes (below); a SOCKS proxy asks in
  // its handshake, so it goes on the handle before the transfer.
  zzplatform::ProxyCredentialPair proxyCredentials = HttpRequestCurlProxyPair(p, proxyServer);
  zevozo::SocksProxyPair socksPair(proxyServer);
  ok = ok && socksPair.putOn(h, &proxyCredentials);
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpRequestCurlOnHeader));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpRequestCurlOnBody));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpRequestCurlOnProgress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange));
  set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &HttpRequestCurlOnPrerequest));
  set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &exchange));
  if (!ok) return HttpRequestStatus::REQUEST_NOT_BUILT;

  CURLcode rc = curl_easy_perform(h);
  // The SOCKS proxy turned the request down for its pair (and is noted as the
  // one that asked): once more where the request went without one and one is
  // held for that proxy now; otherwise the proxy's refusal, PROXY_ERROR.
  bool socksRefused = socksPair.refused(h, rc);
  if (socksRefused && !cancelled_.load() && socksPair.mayGoAgain() &&
      socksPair.putOn(h, &proxyCredentials) && socksPair.pairPut()) {
    exchange.record = HttpRestResponseData();
    exchange.record.status = HttpRequestStatus::SUCCESS;
    exchange.sawStatusLine = false;
    errorText[0] = '\0';
    rc = curl_easy_perform(h);
    socksRefused = socksPair.refused(h, rc);
  }
  if (socksRefused) {
    RuvodiLog(kHttpRequestCurlComponent, kLogError, "",
              "%s: The SOCKS proxy %s port %d asks for credentials: %s",
              "SendHttpRequestSyncInternal", proxyServer.host.c_str(), proxyServer.port,
              socksPair.pairPut() ? "it refused the ones held for it" : "none are held for it");
  }
  // A pair typed at the prompt this 407 may lead to belongs to this proxy.
  if (proxyServer.enabled() && HttpRequestCurlProxyAsked(h, rc))
    zzplatform::SystemProxy::NoteAskingProxy(proxyServer);
  // The proxy asked and named its schemes: the request goes again with the
  // credentials and those schemes, in a transfer whose first request carries
  // them. Not a retry inside the first transfer: libcurl up to 8.7 decodes a
  // proxy's pair once more for each further request of a transfer, and would
  // send a password holding "%41" as "A".
  if (!proxyCredentials.user.empty() && proxyServer.enabled() && !cancelled_.load() &&
      !exchange.proxyGaveUp && HttpRequestCurlProxyAsked(h, rc)) {
    long offered = 0;
    curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &offered);
    offered &= static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
    if (offered != 0 && curl_easy_setopt(h, CURLOPT_PROXYAUTH, offered) == CURLE_OK &&
        zevozo::CurlTransportPolicy::applyProxyUserPassword(h, proxyCredentials.user,
                                                            proxyCredentials.password)) {
      exchange.record = HttpRestResponseData();
      exchange.record.status = HttpRequestStatus::SUCCESS;
      exchange.sawStatusLine = false;
      errorText[0] = '\0';
      rc = curl_easy_perform(h);
    }
  }
  // The proxy kept asking: its last 407 is its answer, as a proxy's that
  // refuses the pair is (to the request itself, or to the tunnel's CONNECT).
  const bool tunnelGaveUp = exchange.proxyGaveUp && parts.scheme == "https";
  if (exchange.proxyGaveUp) {
    RuvodiLog(kHttpRequestCurlComponent, kLogError, "",
              "%s: The proxy keeps demanding authentication: its pair is taken as refused",
              "SendHttpRequestSyncInternal");
    if (!tunnelGaveUp) rc = CURLE_OK;
  }
  HttpRestResponseData& record = exchange.record;
  if (rc == CURLE_OK) {
    record.status = MapResponseCodeToStatus(record.httpResponseCode);
  } else {
    long connectCode = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (tunnelGaveUp) connectCode = 407;
    RuvodiLog(kResponseComponent, kLogError, "", "URL Session became didCompleteWithError : %s",
              errorText[0] ? errorText : curl_easy_strerror(rc));
    record.status = HttpRequestCurlClassify(rc, connectCode);
    if (HttpRequestCurlTunnelRefused(connectCode)) {
      // The answer is the proxy's: the service sent nothing.
      record.headers.clear();
      record.body.clear();
      exchange.sawStatusLine = false;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && !exchange.refusedOrigin.empty() && !cancelled_.load()) {
      // Same-origin redirects are followed; one elsewhere would hand the
      // body and the credential fields to whoever answers there.
      RuvodiLog(kHttpRequestCurlComponent, kLogError, "",
                "%s: Not sent: the request carries credentials and a redirect leads to another origin, %s",
                "SendHttpRequestSyncInternal", exchange.refusedOrigin.c_str());
      record.status = HttpRequestStatus::REQUEST_NOT_BUILT;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && exchange.refusedAddress && !cancelled_.load()) {
      RuvodiLog(
          kHttpRequestCurlComponent, kLogError, "",
          "%s: Not sent: plain http goes only to this machine, every other address needs https",
          "SendHttpRequestSyncInternal");
      record.status = HttpRequestStatus::NETWORK_ERROR;
    }
  }
  if (!exchange.sawStatusLine) record.httpResponseCode = -1;
  if (exchange.sawStatusLine)
    RuvodiLog(kResponseComponent, kLogError, "", "Received Response with status %ld",
              static_cast<long>(record.httpResponseCode));
  if (record.body.empty()) RuvodiLog(kResponseComponent, kLogError, "", "Got empty response");
  if (p.returnBodyAsError) record.httpResponseError = record.body;
  p.response = record;
  return record.status;
}

}  // namespace zaruz::ruvodi::internal
