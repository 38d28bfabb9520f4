/*
 * Turns Set-Cookie values into stored cookies and builds the Cookie header for later requests from
 * them. Both directions read the URL through splitUrl, so hosts are compared in one lower-case
 * form without brackets. storeOne runs under the mutex that storeFromResponse takes, and works in
 * a fixed order: refuse, delete, replace, evict, append. cookies_ therefore stays in order of
 * first storing, which eviction relies on. Building a header merely skips expired cookies; they
 * stay stored until something replaces, deletes, clears or evicts them.
 */
#include "download/CookieStore.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/CaseText.h"

namespace zevado {

namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without port and brackets
  std::string path;    // from the first "/" after the host, without query and fragment
};

std::string trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return text.substr(a, b - a);
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Copies the part and releases libcurl's string with curl_free. On failure out is left as it was,
// which lets splitUrl keep its defaults.
bool urlPart(CURLU* url, CURLUPart part, std::string& out) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return false;
  out = text;
  curl_free(text);
  return true;
}

// A URL libcurl cannot read gives no host, so no cookie is stored or sent for
// it. The path is taken as written (dot segments kept), as the server sees it.
UrlParts splitUrl(const std::string& url) {
  UrlParts parts;
  parts.path = "/";
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  // libcurl reads the URL as a C string and would stop at an embedded zero byte, so such a URL is
  // treated as unreadable.
  if (!handle || url.find('\0') != std::string::npos) return parts;
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME | CURLU_PATH_AS_IS |
                             CURLU_ALLOW_SPACE;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return parts;
  std::string host, path;
  if (!urlPart(handle.get(), CURLUPART_HOST, host)) return parts;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  urlPart(handle.get(), CURLUPART_SCHEME, parts.scheme);
  parts.scheme = zzplatform::LowerCased(parts.scheme);
  parts.host = zzplatform::LowerCased(host);
  if (urlPart(handle.get(), CURLUPART_PATH, path) && !path.empty() && path[0] == '/')
    parts.path = path;
  return parts;
}

bool isIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The character before the suffix must be a dot. For domain "example.com" (11 characters), host
// "a.example.com" (13) has "." at index 1 and matches, while "badexample.com" (14) has "d" at
// index 2 and does not. IP addresses match only as a whole, since their dots do not separate
// subdomains.
bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (isIpAddress(host)) return false;
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// Needs a non-empty cookiePath, which storeOne ensures. Cookie path "/a" covers "/a" and "/a/b"
// but not "/ab", where the character after the prefix is "b". Past the prefix test requestPath is
// the longer one, so that index is in range.
bool pathMatches(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// "/files/a.bin" gives "/files"; "/a.bin" gives "/".
std::string defaultPath(const std::string& requestPath) {
  auto last = requestPath.rfind('/');
  if (last == std::string::npos || last == 0) return "/";
  return requestPath.substr(0, last);
}

// A signed decimal number filling the whole text.
bool parseWholeNumber(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return false;
  // A number too large for the type still has a clear meaning: far in the future becomes
  // INT64_MAX, far in the past becomes -1, which Max-Age takes as expired.
  if (errno == ERANGE) value = value < 0 ? -1 : INT64_MAX;
  out = value;
  return true;
}

}  // namespace

CookieStore::CookieStore(Clock& clock) : clock_(clock) {}

CookieStore& CookieStore::shared() {
  static CookieStore* store = new CookieStore();
  return *store;
}

size_t CookieStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cookies_.size();
}

void CookieStore::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  cookies_.clear();
}

std::string CookieStore::cookieHeaderFor(const std::string& url) const {
  UrlParts parts = splitUrl(url);
  int64_t now = clock_.wallSeconds();
  // These pointers lead into cookies_, so the lock has to be held until the header is complete.
  std::vector<const Cookie*> matching;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& cookie : cookies_) {
    if (cookie.expires != 0 && cookie.expires <= now) continue;
    if (cookie.secure && parts.scheme != "https") continue;
    if (cookie.hostOnly ? parts.host != cookie.domain : !domainMatches(parts.host, cookie.domain))
      continue;
    if (!pathMatches(parts.path, cookie.path)) continue;
    matching.push_back(&cookie);
  }
  // Path "/a/b" (4 characters) comes before "/a" (2); equal lengths fall back to the serial, lower
  // first.
  std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->serial < b->serial;
  });
  std::string header;
  for (const Cookie* cookie : matching) header += cookie->name + "=" + cookie->value + ";";
  return header;
}

void CookieStore::storeFromResponse(const std::string& url,
                                    const std::vector<std::string>& setCookieValues) {
  if (setCookieValues.empty()) return;
  UrlParts parts = splitUrl(url);
  if (parts.host.empty()) return;
  // One time reading and one lock serve the whole response, so no other thread sees only part of
  // its cookies.
  int64_t now = clock_.wallSeconds();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& text : setCookieValues) storeOne(parts.host, parts.path, text, now);
}

void CookieStore::storeOne(const std::string& host, const std::string& path,
                           const std::string& text, int64_t now) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The "<=" yields at least one piece even for an empty text, so pieces[0] exists below. "a=1;"
  // gives "a=1" and an empty piece, which matches no attribute.
  while (start <= text.size()) {
    size_t semi = text.find(';', start);
    if (semi == std::string::npos) semi = text.size();
    pieces.push_back(text.substr(start, semi - start));
    start = semi + 1;
  }
  auto eq = pieces[0].find('=');
  if (eq == std::string::npos) return;
  Cookie cookie;
  cookie.name = trim(pieces[0].substr(0, eq));
  cookie.value = trim(pieces[0].substr(eq + 1));
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxCookieText) return;
  // Defaults for a cookie without Domain or Path; the attribute loop overrides them.
  cookie.domain = host;
  cookie.path = defaultPath(path);

  bool haveMaxAge = false;
  bool expired = false;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    auto sep = piece.find('=');
    // Without "=" sep is npos and substr takes the whole piece, which is how a bare "Secure" is
    // recognised.
    std::string key = zzplatform::LowerCased(trim(piece.substr(0, sep)));
    std::string value = sep == std::string::npos ? std::string() : trim(piece.substr(sep + 1));
    if (key == "domain") {
      std::string domain = zzplatform::LowerCased(value);
      if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
      if (domain.empty()) continue;
      // Returning here drops the whole cookie, not just the attribute. Host "example.com" may not
      // set Domain=com, but host "localhost" may name itself.
      if (!domainMatches(host, domain)) return;
      if (domain != host && domain.find('.') == std::string::npos) return;
      cookie.domain = domain;
      cookie.hostOnly = false;
    } else if (key == "path") {
      if (!value.empty() && value[0] == '/') cookie.path = value;
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "max-age") {
      int64_t seconds = 0;
      if (!parseWholeNumber(value, seconds)) continue;
      // Set only once the number has parsed, so an unreadable Max-Age leaves Expires in force. An
      // Expires read earlier is overruled, because both branches below settle expired anew.
      haveMaxAge = true;
      if (seconds <= 0) {
        expired = true;
      } else {
        expired = false;
        // At time 1000, Max-Age=60 expires at 1060. A sum that would overflow is held at
        // INT64_MAX.
        cookie.expires = seconds > INT64_MAX - now ? INT64_MAX : now + seconds;
      }
    } else if (key == "expires" && !haveMaxAge) {
      time_t when = curl_getdate(value.c_str(), nullptr);
      if (when == -1) continue;
      if (static_cast<int64_t>(when) <= now) {
        expired = true;
      } else {
        expired = false;
        cookie.expires = static_cast<int64_t>(when);
      }
    }
  }

  // hostOnly is not part of the identity: a cookie whose Domain names the host itself replaces the
  // host-only one of the same name and path.
  auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (expired) {
    if (same != cookies_.end()) cookies_.erase(same);
    return;
  }
  if (same != cookies_.end()) {
    cookie.serial = same->serial;
    *same = cookie;
    return;
  }
  // Expired cookies make room first, then the oldest.
  if (cookies_.size() >= kMaxCookies) {
    cookies_.erase(
        std::remove_if(cookies_.begin(), cookies_.end(),
                       [now](const Cookie& c) { return c.expires != 0 && c.expires <= now; }),
        cookies_.end());
  }
  // New cookies are appended and replacements stay in place, so the front is the one first stored.
  // This runs only if dropping expired cookies freed nothing.
  if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
  cookie.serial = nextSerial_++;
  cookies_.push_back(cookie);
}

}  // namespace zevado
