#include "ui/ViewProxyRelayConnection.h"

#include <curl/curl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "core/CurlTransportPolicy.h"
#include "core/HTTPAuthChallenge.h"
#include "core/LogLevel.h"
#include "core/SocksProxyPair.h"
#include "core/ZevozoLog.h"
#include "ui/NoProxyList.h"
#include "ui/ViewProxyRefusals.h"

namespace zzui {

namespace {

constexpr const char* kRelayComponent = "ViewProxyRelay";
constexpr size_t kChunk = 64 * 1024;

struct CurlDeleter {
  void operator()(CURL* h) const {
    if (h) curl_easy_cleanup(h);
  }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const {
    if (l) curl_slist_free_all(l);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r\n") + 1 - start);
}

// A host as a request may name it: a name or an IPv4 address (letters,
// digits, '.', '-', '_') or a bracketed IPv6 literal. Anything else could
// change the URL handed to libcurl.
bool plainHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

// "host:port" or "host" (then `defaultPort`); false for anything else.
bool splitAuthority(const std::string& authority, int defaultPort, std::string* host, int* port) {
  std::string h = authority;
  int p = defaultPort;
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    h = authority.substr(0, colon);
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return false;
    }
    p = std::atoi(digits.c_str());
  }
  if (p <= 0 || p > 65535 || !plainHost(h)) return false;
  *host = h;
  *port = p;
  return true;
}

// What the proxy and the destination are called in the log: host and port.
std::string named(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// Whether the engine has closed its end (or the connection broke): what it
// asked for is given up then.
bool engineClosed(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// What one relay request's libcurl transfers read: the latest answer's status
// and fields (an answer libcurl answers itself, a 407 it retries, starts them
// again), the proxy's 407s over all of them, and for a forwarded request
// where its bytes go.
struct Exchange {
  int status = 0;
  std::string statusLine;
  std::vector<std::string> fieldLines;
  bool headComplete = false;
  // The engine's socket, watched while a transfer runs; a forwarded answer
  // goes there, and whether it did.
  int client = -1;
  bool forwarding = false;
  bool direct = false;
  bool flushed = false;
  bool clientGone = false;
  const std::atomic<bool>* stopping = nullptr;
  // The proxy's 407s met by this request, over both its transfers; the
  // transfer was ended at the last one allowed.
  int proxyChallenges = 0;
  bool proxyGaveUp = false;
  // The current transfer's start, and whether its answer has begun; a
  // transfer whose answer has not begun within firstByte was ended.
  std::chrono::steady_clock::time_point started;
  std::chrono::seconds firstByte{60};
  bool answerBegun = false;
  bool firstByteMissed = false;
  // How long the engine may leave a forwarded answer unread.
  int idleSeconds = 300;

  // Before each transfer.
  void begin() {
    status = 0;
    headComplete = false;
    fieldLines.clear();
    answerBegun = false;
    started = std::chrono::steady_clock::now();
  }

  std::vector<std::string> values(const char* name) const {
    std::vector<std::string> out;
    const size_t n = std::strlen(name);
    for (const auto& line : fieldLines) {
      if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) {
        out.push_back(trimmed(line.substr(n + 1)));
      }
    }
    return out;
  }

  // The answer, held back from the engine: a proxy's 407 is answered by the
  // relay, and a host has no business asking for a proxy's credentials.
  bool heldBack() const { return status == 407; }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* e = static_cast<Exchange*>(self);
    const size_t n = size * count;
    std::string line(data, n);
    e->answerBegun = true;
    if (line.compare(0, 5, "HTTP/") == 0) {
      e->status = 0;
      e->fieldLines.clear();
      e->headComplete = false;
      e->statusLine = trimmed(line);
      const size_t space = line.find(' ');
      if (space != std::string::npos) e->status = std::atoi(line.c_str() + space + 1);
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      if (e->status == 407 && ++e->proxyChallenges >= zevozo::kMaxProxyChallengesPerRequest) {
        // Nothing answers this one: libcurl, which answers some challenges
        // again on its own (a Digest proxy saying stale=true), must not either.
        e->proxyGaveUp = true;
        return 0;
      }
      e->headComplete = e->status >= 200;
      return n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) e->fieldLines.push_back(line);
    return n;
  }

  // Called at least once a second while a transfer runs, also while it waits.
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* e = static_cast<Exchange*>(self);
    if (e->stopping && e->stopping->load()) return 1;
    if (e->client >= 0 && engineClosed(e->client)) {
      e->clientGone = true;
      return 1;
    }
    if (!e->answerBegun && std::chrono::steady_clock::now() - e->started >= e->firstByte) {
      e->firstByteMissed = true;
      return 1;
    }
    return 0;
  }
};

enum class PairOnHandle { kPut, kNoneHeld, kFailed };

// After `proxy`'s 407: the pair held for that proxy alone goes on the handle,
// with the strongest scheme its challenge offers, as the connector answers.
PairOnHandle putPairOn(CURL* h, const zzplatform::ProxyServer& proxy, const Exchange& asked) {
  zzplatform::ProxyCredentialPair pair;
  const zevozo::HTTPAuthScheme scheme =
      zevozo::HTTPAuthChallenge::strongestScheme(asked.values("Proxy-Authenticate"));
  if (scheme == zevozo::HTTPAuthScheme::kNone ||
      !zzplatform::SystemProxy::CredentialsFor(proxy, &pair) || pair.user.empty()) {
    AppLog(zevozo::kLogWarn, kRelayComponent,
           "The proxy %s asks for credentials the installer does not hold for it",
           named(proxy.host, proxy.port).c_str());
    return PairOnHandle::kNoneHeld;
  }
  std::string domain, user;
  zevozo::HTTPAuthChallenge::splitAccount(pair.user, &domain, &user);
  zevozo::CurlCredentials credentials;
  credentials.scheme = scheme;
  credentials.user = zevozo::HTTPAuthChallenge::requiresAccountDomain(scheme) && !domain.empty()
                         ? domain + "\\" + user
                         : user;
  credentials.password = pair.password;
  const bool ok =
      zevozo::CurlTransportPolicy::applyCredentials(h, zevozo::CurlAuthTarget::kProxy, credentials);
  explicit_bzero(credentials.password.data(), credentials.password.size());
  explicit_bzero(pair.password.data(), pair.password.size());
  return ok ? PairOnHandle::kPut : PairOnHandle::kFailed;
}

bool hopByHop(const std::string& name) {
  for (const char* hop : {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
                          "Proxy-Authenticate", "Transfer-Encoding", "TE", "Trailer", "Upgrade"}) {
    if (equalsNoCase(name, hop)) return true;
  }
  return false;
}

}  // namespace

ViewProxyRelayConnection::ViewProxyRelayConnection(int fd, int wakeFd,
                                                   const std::atomic<bool>& stopping,
                                                   const ViewProxyRelayLimits& limits)
    : fd_(fd), wakeFd_(wakeFd), stopping_(stopping), limits_(limits) {}

ViewProxyRelayConnection::~ViewProxyRelayConnection() {
  if (fd_ >= 0) ::close(fd_);
}

ViewProxyRelayConnection::Route ViewProxyRelayConnection::routeFor(const std::string& scheme,
                                                                   const std::string& host,
                                                                   int port) {
  Route route;
  zzplatform::SystemProxySettings settings;
  const std::string url = scheme + "://" + host + ":" + std::to_string(port) + "/";
  if (!zzplatform::SystemProxy::GetSettingsFor(url, &settings)) return route;
  const zzplatform::ProxyServer& proxy = scheme == "https" ? settings.https : settings.http;
  if (!proxy.enabled() || NoProxyList::exempts(settings.noProxy, host)) return route;
  route.direct = false;
  route.proxy = proxy;
  if (!proxy.hasCredentials()) {
    // The same proxy may come with its pair in the answer for the other
    // scheme (a desktop's resolver writes it into its http:// answers
    // alone): that pair is this proxy's too, and no other's.
    const std::string other = scheme == "https" ? "http" : "https";
    zzplatform::SystemProxySettings otherSettings;
    zzplatform::SystemProxy::GetSettingsFor(
        other + "://" + host + ":" + std::to_string(port) + "/", &otherSettings);
    for (const zzplatform::ProxyServer* named : {&otherSettings.http, &otherSettings.https}) {
      if (named->hasCredentials() && zzplatform::SystemProxy::SameProxy(*named, proxy)) {
        route.proxy.user = named->user;
        route.proxy.password = named->password;
        break;
      }
    }
  }
  return route;
}

bool ViewProxyRelayConnection::waitReadable(int fd, int timeoutMillis) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMillis);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && fds[1].revents == 0 && stopping_.load() == false && fds[0].revents != 0;
  }
}

bool ViewProxyRelayConnection::sendAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, limits_.tunnelIdleSeconds * 1000);
    if (ready <= 0 && !(ready < 0 && errno == EINTR)) return false;
    if (fds[1].revents != 0 || stopping_.load()) return false;
  }
  return true;
}

void ViewProxyRelayConnection::answer(int status, const char* reason) {
  sendAll("HTTP/1.1 " + std::to_string(status) + " " + reason +
          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

ViewProxyRelayConnection::Route ViewProxyRelayConnection::routeTo(const std::string& scheme,
                                                                  const std::string& host,
                                                                  int port) {
  destinationScheme_ = scheme;
  destinationHost_ = host;
  destinationPort_ = port;
  return routeFor(scheme, host, port);
}

void ViewProxyRelayConnection::answerProxyRefused(const zzplatform::ProxyServer& proxy) {
  // The view takes a 407 for a proxy's refusal only where this record says
  // so: an origin inside a tunnel may answer 407 too, with any realm.
  ViewProxyRefusals::record(destinationScheme_, destinationHost_, destinationPort_, proxy);
  // A pair typed at the prompt that follows belongs to this proxy.
  zzplatform::SystemProxy::NoteAskingProxy(proxy);
  // The realm names the proxy that asked, so that the view can say which
  // one wants a pair; it is no secret and carries none.
  sendAll("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"" +
          proxy.url() + "\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

void ViewProxyRelayConnection::run() {
  // The relay has made sure that a process of this account holds the other
  // end before it handed the connection over.
  Request request;
  if (!readRequest(&request)) return;
  if (request.method == "CONNECT") {
    tunnel(request);
  } else if (request.target.size() > 7 && strncasecmp(request.target.c_str(), "http://", 7) == 0) {
    forward(request);
  } else {
    answer(400, "Bad Request");
  }
}

namespace {

using RequestClock = std::chrono::steady_clock;

// What is left of the request's time, in milliseconds (0 when none).
int millisecondsLeft(RequestClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RequestClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A field name is a token: a blank or a control character before the colon
// would let one field read as another to the next hop ("Host : x"). So is
// the method, which libcurl writes into the request line as it is given.
bool isToken(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

}  // namespace

bool ViewProxyRelayConnection::readRequest(Request* out) {
  // One deadline for the line, the fields and the body, from the moment the
  // relay waits for them: a request sent a byte at a time gets no longer
  // than one sent at once.
  const RequestClock::time_point deadline =
      RequestClock::now() + std::chrono::seconds(limits_.requestSeconds);
  const auto readSome = [&](char* buffer, size_t size) -> ssize_t {
    for (;;) {
      const int left = millisecondsLeft(deadline);
      if (left == 0 || !waitReadable(fd_, left)) {
        if (millisecondsLeft(deadline) == 0 && !stopping_.load()) {
          AppLog(zevozo::kLogDebug, kRelayComponent,
                 "A request not whole within %d s was closed", limits_.requestSeconds);
        }
        return -1;
      }
      const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      return n > 0 ? n : -1;  // 0: the engine went away before its request was whole
    }
  };

  std::string head;
  size_t end = std::string::npos;
  char buffer[16384];
  while (end == std::string::npos) {
    const ssize_t n = readSome(buffer, 4096);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
    end = head.find("\r\n\r\n");
    size_t lineEnd = head.find("\r\n");
    // A line still open counts without a CR that may be its end's first half.
    if (lineEnd == std::string::npos) lineEnd = head.size() - (head.back() == '\r' ? 1 : 0);
    if (lineEnd > limits_.maxRequestLine ||
        (end == std::string::npos ? head.size() : end + 4) > limits_.maxHeadBytes) {
      AppLog(zevozo::kLogWarn, kRelayComponent, "A request past the relay's bounds was refused");
      answer(400, "Bad Request");
      return false;
    }
  }
  out->rest = head.substr(end + 4);
  head.resize(end);
  size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t s1 = line.find(' ');
  const size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
  if (s2 == std::string::npos || line.compare(s2 + 1, 7, "HTTP/1.") != 0 || s1 == 0 ||
      s2 == s1 + 1) {
    answer(400, "Bad Request");
    return false;
  }
  out->method = line.substr(0, s1);
  out->target = line.substr(s1 + 1, s2 - s1 - 1);
  if (!isToken(out->method)) {
    answer(400, "Bad Request");
    return false;
  }
  for (char c : out->target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      answer(400, "Bad Request");
      return false;
    }
  }
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string field = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                               : lineEnd - start);
    const size_t colon = field.find(':');
    if (colon == std::string::npos || !isToken(field.substr(0, colon)) ||
        field.find('\n') != std::string::npos || field.find('\r') != std::string::npos) {
      answer(400, "Bad Request");
      return false;
    }
    out->fields.emplace_back(field.substr(0, colon), trimmed(field.substr(colon + 1)));
  }
  if (out->method == "CONNECT") return true;  // what follows is the tunnel's

  // The body, within the same deadline. Its length is judged before any of
  // it is read: one announced past the bound is refused at once.
  size_t length = 0;
  bool hasLength = false;
  for (const auto& [name, value] : out->fields) {
    if (equalsNoCase(name, "Transfer-Encoding")) {
      answer(411, "Length Required");
      return false;
    }
    if (!equalsNoCase(name, "Content-Length")) continue;
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      answer(400, "Bad Request");
      return false;
    }
    const size_t digits = value.find_first_not_of('0');
    // More digits than any bound has: over it, whatever they say.
    const size_t n = digits == std::string::npos ? 0
                     : value.size() - digits > 15 ? limits_.maxBodyBytes + 1
                                                  : std::strtoull(value.c_str(), nullptr, 10);
    if (hasLength && n != length) {
      answer(400, "Bad Request");
      return false;
    }
    length = n;
    hasLength = true;
  }
  if (length > limits_.maxBodyBytes) {
    AppLog(zevozo::kLogWarn, kRelayComponent, "A request body past the relay's bound was refused");
    answer(413, "Payload Too Large");
    return false;
  }
  while (out->rest.size() < length) {
    const ssize_t n = readSome(buffer, std::min(sizeof buffer, length - out->rest.size()));
    if (n <= 0) return false;
    out->rest.append(buffer, static_cast<size_t>(n));
  }
  out->rest.resize(length);  // a request sent after this one is not its body
  return true;
}

void ViewProxyRelayConnection::tunnel(const Request& request) {
  std::string host;
  int port = 0;
  if (!splitAuthority(request.target, 443, &host, &port) ||
      request.target.find(':') == std::string::npos) {
    answer(400, "Bad Request");
    return;
  }
  const Route route = routeTo("https", host, port);
  if (route.direct) {
    AppLog(zevozo::kLogDebug, kRelayComponent, "Tunnel to %s, directly", named(host, port).c_str());
  } else {
    AppLog(zevozo::kLogDebug, kRelayComponent, "Tunnel to %s through the proxy %s",
           named(host, port).c_str(), named(route.proxy.host, route.proxy.port).c_str());
  }
  const std::string url = "http://" + host + ":" + std::to_string(port);
  char errorText[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  exchange.stopping = &stopping_;
  exchange.client = fd_;
  exchange.firstByte = std::chrono::seconds(limits_.firstByteSeconds);
  CurlHandle handle;
  // A SOCKS proxy asks in its handshake: the pair held for it goes on before
  // the first transfer.
  zevozo::SocksProxyPair socksPair(route.proxy);
  bool answered = false;
  for (int round = 0; round < 2; ++round) {
    // A Digest answer goes on the handle that met the challenge: a new one
    // would send the request bare and answer inside the transfer.
    if (!handle) handle.reset(curl_easy_init());
    CURL* h = handle.get();
    if (!h) break;
    zevozo::CurlTransportSettings transport;
    transport.proxyUrl = route.direct ? "" : route.proxy.url();
    transport.connectTimeoutSeconds = limits_.connectSeconds;
    transport.errorBuffer = errorText;
    bool ok = zevozo::CurlTransportPolicy::apply(h, transport);
    ok = ok && (round > 0 || socksPair.putOn(h));
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK;
    if (!ok) break;
    if (round == 1) {
      const PairOnHandle put = putPairOn(h, route.proxy, exchange);
      if (put == PairOnHandle::kNoneHeld) {
        answerProxyRefused(route.proxy);
        return;
      }
      if (put == PairOnHandle::kFailed) break;
    }
    exchange.begin();
    const CURLcode rc = curl_easy_perform(h);
    if (stopping_.load()) return;
    if (exchange.clientGone) {
      AppLog(zevozo::kLogDebug, kRelayComponent, "The engine gave up its tunnel to %s",
             named(host, port).c_str());
      return;
    }
    if (exchange.proxyGaveUp) {
      AppLog(zevozo::kLogWarn, kRelayComponent,
             "The proxy %s keeps asking: taken as its refusal of the credentials held for it",
             named(route.proxy.host, route.proxy.port).c_str());
      answerProxyRefused(route.proxy);
      return;
    }
    if (exchange.firstByteMissed) {
      AppLog(zevozo::kLogWarn, kRelayComponent, "The tunnel to %s had no answer in %d s",
             named(host, port).c_str(), limits_.firstByteSeconds);
      answer(504, "Gateway Timeout");
      return;
    }
    long connectCode = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (rc == CURLE_OK) {
      curl_socket_t socket = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
          socket == CURL_SOCKET_BAD) {
        break;
      }
      if (!sendAll("HTTP/1.1 200 Connection established\r\n\r\n")) return;
      pump(h, static_cast<int>(socket), request.rest);
      return;
    }
    if (socksPair.refused(h, rc)) {
      AppLog(zevozo::kLogWarn, kRelayComponent, "The SOCKS proxy %s asks for credentials",
             named(route.proxy.host, route.proxy.port).c_str());
      answerProxyRefused(route.proxy);
      return;
    }
    if (connectCode == 407 && !route.direct) {
      if (round == 1) {
        AppLog(zevozo::kLogWarn, kRelayComponent,
               "The proxy %s refused the credentials held for it",
               named(route.proxy.host, route.proxy.port).c_str());
        answerProxyRefused(route.proxy);
        return;
      }
      if (zevozo::HTTPAuthChallenge::strongestScheme(exchange.values("Proxy-Authenticate")) !=
          zevozo::HTTPAuthScheme::kDigest) {
        handle.reset();
      }
      continue;
    }
    AppLog(zevozo::kLogWarn, kRelayComponent, "The tunnel to %s could not be opened: %d (%ld)",
           named(host, port).c_str(), static_cast<int>(rc), connectCode);
    if (connectCode >= 400 && connectCode <= 599) {
      answer(static_cast<int>(connectCode), connectCode == 403 ? "Forbidden" : "Bad Gateway");
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      answer(504, "Gateway Timeout");
    } else {
      answer(502, "Bad Gateway");
    }
    answered = true;
    break;
  }
  if (!answered) answer(502, "Bad Gateway");
}

void ViewProxyRelayConnection::pump(void* curl, int upstreamFd, std::string toUpstream) {
  CURL* h = static_cast<CURL*>(curl);
  std::string toClient;
  bool clientEnded = false, upstreamEnded = false;
  std::vector<char> buffer(kChunk);
  while (!stopping_.load()) {
    if (clientEnded && toUpstream.empty()) return;
    if (upstreamEnded && toClient.empty()) return;
    pollfd fds[3] = {{fd_, 0, 0}, {upstreamFd, 0, 0}, {wakeFd_, POLLIN, 0}};
    if (toUpstream.empty() && !clientEnded) fds[0].events |= POLLIN;
    if (!toClient.empty()) fds[0].events |= POLLOUT;
    if (toClient.empty() && !upstreamEnded) fds[1].events |= POLLIN;
    if (!toUpstream.empty()) fds[1].events |= POLLOUT;
    const int ready = ::poll(fds, 3, limits_.tunnelIdleSeconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ready == 0) AppLog(zevozo::kLogDebug, kRelayComponent, "An idle tunnel was closed");
      return;
    }
    if (fds[2].revents != 0) return;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        toUpstream.append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        clientEnded = true;
        if (n < 0) return;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Everything the handle can give now: a TLS proxy's layer may hold
      // more than one read takes.
      while (toClient.size() < 4 * kChunk) {
        size_t got = 0;
        const CURLcode rc = curl_easy_recv(h, buffer.data(), buffer.size(), &got);
        if (rc == CURLE_AGAIN) break;
        if (rc != CURLE_OK || got == 0) {
          upstreamEnded = true;
          break;
        }
        toClient.append(buffer.data(), got);
      }
    }
    if (!toUpstream.empty() && (fds[1].revents & POLLOUT)) {
      size_t sent = 0;
      const CURLcode rc = curl_easy_send(h, toUpstream.data(), toUpstream.size(), &sent);
      if (rc != CURLE_OK && rc != CURLE_AGAIN) return;
      toUpstream.erase(0, sent);
    }
    if (!toClient.empty() && (fds[0].revents & POLLOUT)) {
      const ssize_t n = ::send(fd_, toClient.data(), toClient.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      if (n > 0) toClient.erase(0, static_cast<size_t>(n));
    }
  }
}

namespace {

size_t forwardBody(char* data, size_t size, size_t count, void* self);

// The answer's status line and fields as the engine gets them: one answer
// on the connection, its end the connection's, and nothing the engine may
// keep (a page's answers are never the engine's to cache, wherever they come
// from).
std::string engineHead(const Exchange& e) {
  std::string head = "HTTP/1.1 " + std::to_string(e.status);
  const size_t space = e.statusLine.find(' ');
  const size_t reason = space == std::string::npos ? space : e.statusLine.find(' ', space + 1);
  head += reason == std::string::npos ? std::string(" ") : e.statusLine.substr(reason);
  head += "\r\n";
  for (const auto& line : e.fieldLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || hopByHop(line.substr(0, colon)) ||
        equalsNoCase(trimmed(line.substr(0, colon)), "Cache-Control")) {
      continue;
    }
    head += line + "\r\n";
  }
  head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

// False when the engine is gone, or reads nothing for `idleSeconds`.
bool sendTo(int fd, const char* data, size_t size, const std::atomic<bool>& stopping,
            int idleSeconds) {
  size_t sent = 0;
  auto lastMoved = std::chrono::steady_clock::now();
  while (sent < size) {
    if (stopping.load()) return false;
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      lastMoved = std::chrono::steady_clock::now();
      continue;
    }
    if (std::chrono::steady_clock::now() - lastMoved >= std::chrono::seconds(idleSeconds)) {
      return false;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd fd1 = {fd, POLLOUT, 0};
    // Short waits, so that the relay's stop is seen.
    if (::poll(&fd1, 1, 200) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool flushHead(Exchange* e) {
  if (e->flushed) return true;
  e->flushed = true;
  const std::string head = engineHead(*e);
  if (!sendTo(e->client, head.data(), head.size(), *e->stopping, e->idleSeconds)) {
    e->clientGone = true;
    return false;
  }
  return true;
}

size_t forwardBody(char* data, size_t size, size_t count, void* self) {
  auto* e = static_cast<Exchange*>(self);
  const size_t n = size * count;
  if (e->heldBack()) return n;  // the body of an answer the engine never sees
  if (!flushHead(e)) return 0;
  if (!sendTo(e->client, data, n, *e->stopping, e->idleSeconds)) {
    e->clientGone = true;
    return 0;
  }
  return n;
}

}  // namespace

void ViewProxyRelayConnection::forward(Request& request) {
  // http://authority/path: the authority ends at the first '/', '?' or '#'.
  const std::string afterScheme = request.target.substr(7);
  const size_t pathStart = afterScheme.find_first_of("/?#");
  const std::string authority = afterScheme.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "/" : afterScheme.substr(pathStart);
  if (path.front() != '/') path = "/" + path;
  const size_t fragment = path.find('#');
  if (fragment != std::string::npos) path.resize(fragment);
  std::string host;
  int port = 0;
  if (authority.find('@') != std::string::npos || !splitAuthority(authority, 80, &host, &port)) {
    answer(400, "Bad Request");
    return;
  }

  // The body (whole: readRequest read it), held so that it can go again after a 407.
  const std::string body = std::move(request.rest);

  // The engine's fields, less those of its hop to the relay and those libcurl
  // writes itself (Host from the URL, Content-Length from the body).
  Slist fields;
  for (const auto& [name, value] : request.fields) {
    if (hopByHop(name) || equalsNoCase(name, "Host") || equalsNoCase(name, "Content-Length") ||
        equalsNoCase(name, "Expect")) {
      continue;
    }
    curl_slist* next = curl_slist_append(fields.get(), (name + ": " + value).c_str());
    if (!next) {
      answer(500, "Internal Server Error");
      return;
    }
    if (!fields) fields.reset(next);
  }
  // Fields libcurl would add of its own: no 100-continue round, no
  // Proxy-Connection, no Accept the engine did not send.
  bool accepts = false;
  for (const auto& f : request.fields) accepts = accepts || equalsNoCase(f.first, "Accept");
  for (const char* none : {"Expect:", "Proxy-Connection:", "Accept:"}) {
    if (accepts && std::strcmp(none, "Accept:") == 0) continue;
    curl_slist* next = curl_slist_append(fields.get(), none);
    if (!next) {
      answer(500, "Internal Server Error");
      return;
    }
    if (!fields) fields.reset(next);
  }

  const Route route = routeTo("http", host, port);
  if (route.direct) {
    AppLog(zevozo::kLogDebug, kRelayComponent, "Request to %s, directly",
           named(host, port).c_str());
  } else {
    AppLog(zevozo::kLogDebug, kRelayComponent, "Request to %s through the proxy %s",
           named(host, port).c_str(), named(route.proxy.host, route.proxy.port).c_str());
  }
  const std::string url = "http://" + host + ":" + std::to_string(port) + path;
  char errorText[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  exchange.stopping = &stopping_;
  exchange.client = fd_;
  exchange.forwarding = true;
  exchange.direct = route.direct;
  exchange.firstByte = std::chrono::seconds(limits_.firstByteSeconds);
  exchange.idleSeconds = limits_.tunnelIdleSeconds;
  CurlHandle handle;
  // A SOCKS proxy asks in its handshake: the pair held for it goes on before
  // the first transfer.
  zevozo::SocksProxyPair socksPair(route.proxy);
  for (int round = 0; round < 2; ++round) {
    if (!handle) handle.reset(curl_easy_init());
    CURL* h = handle.get();
    if (!h) break;
    zevozo::CurlTransportSettings transport;
    transport.proxyUrl = route.direct ? "" : route.proxy.url();
    transport.connectTimeoutSeconds = limits_.connectSeconds;
    // An answer that has begun and then hardly moves ends as an idle tunnel does.
    transport.lowSpeedLimitBytes = 1;
    transport.lowSpeedTimeSeconds = limits_.tunnelIdleSeconds;
    transport.errorBuffer = errorText;
    bool ok = zevozo::CurlTransportPolicy::apply(h, transport);
    ok = ok && (round > 0 || socksPair.putOn(h));
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields.get()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &forwardBody) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK;
    if (request.method == "GET") {
      ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (request.method == "HEAD") {
      ok = ok && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else {
      ok = ok &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
               CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    if (!ok) break;
    if (round == 1) {
      const PairOnHandle put = putPairOn(h, route.proxy, exchange);
      if (put == PairOnHandle::kNoneHeld) {
        answerProxyRefused(route.proxy);
        return;
      }
      if (put == PairOnHandle::kFailed) break;
    }
    exchange.begin();
    const CURLcode rc = curl_easy_perform(h);
    if (stopping_.load()) return;
    if (exchange.clientGone) {
      AppLog(zevozo::kLogDebug, kRelayComponent,
             "The engine gave up its request to %s, or read nothing of it",
             named(host, port).c_str());
      return;
    }
    if (exchange.flushed) return;  // the answer went out (whole, or as far as it came)
    if (exchange.proxyGaveUp && !route.direct && !zevozo::SocksProxyPair::IsSocks(route.proxy)) {
      AppLog(zevozo::kLogWarn, kRelayComponent,
             "The proxy %s keeps asking: taken as its refusal of the credentials held for it",
             named(route.proxy.host, route.proxy.port).c_str());
      answerProxyRefused(route.proxy);
      return;
    }
    if (exchange.firstByteMissed) {
      AppLog(zevozo::kLogWarn, kRelayComponent, "The request to %s had no answer in %d s",
             named(host, port).c_str(), limits_.firstByteSeconds);
      answer(504, "Gateway Timeout");
      return;
    }
    if (rc == CURLE_OK && exchange.status == 407) {
      if (route.direct || zevozo::SocksProxyPair::IsSocks(route.proxy)) {
        // A host asking for a proxy's credentials (a SOCKS proxy never
        // asks with a 407): never passed on.
        answer(502, "Bad Gateway");
        return;
      }
      if (round == 1) {
        AppLog(zevozo::kLogWarn, kRelayComponent,
               "The proxy %s refused the credentials held for it",
               named(route.proxy.host, route.proxy.port).c_str());
        answerProxyRefused(route.proxy);
        return;
      }
      if (zevozo::HTTPAuthChallenge::strongestScheme(exchange.values("Proxy-Authenticate")) !=
          zevozo::HTTPAuthScheme::kDigest) {
        handle.reset();
      }
      continue;
    }
    if (rc == CURLE_OK && exchange.headComplete) {
      flushHead(&exchange);  // an answer without a body
      return;
    }
    if (socksPair.refused(h, rc)) {
      AppLog(zevozo::kLogWarn, kRelayComponent, "The SOCKS proxy %s asks for credentials",
             named(route.proxy.host, route.proxy.port).c_str());
      answerProxyRefused(route.proxy);
      return;
    }
    AppLog(zevozo::kLogWarn, kRelayComponent, "The request to %s failed: %d",
           named(host, port).c_str(), static_cast<int>(rc));
    answer(rc == CURLE_OPERATION_TIMEDOUT ? 504 : 502,
           rc == CURLE_OPERATION_TIMEDOUT ? "Gateway Timeout" : "Bad Gateway");
    return;
  }
  answer(502, "Bad Gateway");
}

}  // namespace zzui
