/*
 * Keeps the process's recent proxy refusals in rising order of a sequence number and answers
 * look-ups against them. A caller takes mark() before its load, record() gives each later refusal
 * a higher number, and the look-ups walk from the newest record back to that mark. Scheme and host
 * pass through the same key functions on writing and on reading, so that spelling does not keep
 * two equal destinations apart. One mutex guards the counter and the list together.
 */
#include "ui/ViewProxyRefusals.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace zzui {

namespace {

struct Refusal {
  uint64_t sequence = 0;
  std::string scheme;
  std::string host;
  int port = 0;
  zzplatform::ProxyServer proxy;  // without credentials
};

struct Records {
  std::mutex mutex;
  uint64_t sequence = 0;
  std::deque<Refusal> latest;
};

Records& records() {
  static Records r;
  return r;
}

// The host as the relay and the view both name it: lower case, no brackets.
std::string hostKey(const std::string& host) {
  std::string key = host;
  // The size comes first, since front() and back() need a non-empty string; "[::1]" becomes "::1".
  if (key.size() >= 2 && key.front() == '[' && key.back() == ']') key = key.substr(1, key.size() - 2);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

std::string schemeKey(const std::string& scheme) {
  std::string key = scheme;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

void ViewProxyRefusals::record(const std::string& scheme, const std::string& host, int port,
                               const zzplatform::ProxyServer& proxy) {
  if (!proxy.enabled()) return;
  Refusal r;
  r.scheme = schemeKey(scheme);
  r.host = hostKey(host);
  r.port = port;
  // Copied field by field, so that the user and password never enter the list or a look-up's
  // answer.
  r.proxy.scheme = proxy.scheme;
  r.proxy.host = proxy.host;
  r.proxy.port = proxy.port;
  Records& all = records();
  std::lock_guard<std::mutex> lock(all.mutex);
  // Numbered and appended under one lock, which keeps the list sorted. The first record gets 1, so
  // a mark of 0 lets it through.
  r.sequence = ++all.sequence;
  all.latest.push_back(std::move(r));
  while (all.latest.size() > kMaxRecords) all.latest.pop_front();
}

uint64_t ViewProxyRefusals::mark() {
  Records& all = records();
  std::lock_guard<std::mutex> lock(all.mutex);
  return all.sequence;
}

bool ViewProxyRefusals::refusedFor(const std::string& scheme, const std::string& host, int port,
                                   uint64_t since, zzplatform::ProxyServer* out) {
  const std::string s = schemeKey(scheme);
  const std::string h = hostKey(host);
  Records& all = records();
  std::lock_guard<std::mutex> lock(all.mutex);
  // Newest first, and the sorted list lets the walk stop at the mark: with since 5 and records 4
  // to 7, it tests 7 and 6 only.
  for (auto it = all.latest.rbegin(); it != all.latest.rend() && it->sequence > since; ++it) {
    if (it->scheme == s && it->host == h && it->port == port) {
      if (out) *out = it->proxy;
      return true;
    }
  }
  return false;
}

bool ViewProxyRefusals::refusedForUrl(const std::string& url, uint64_t since,
                                      zzplatform::ProxyServer* out) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  const std::string scheme = schemeKey(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  int port = scheme == "https" ? 443 : 80;
  std::string host = authority;
  const size_t bracket = authority.rfind(']');
  const size_t portColon = authority.rfind(':');
  // A colon inside brackets belongs to the address: "[::1]:8080" has its last one at 5, past the
  // bracket at 4, and gives port 8080, while "[::1]" keeps the default port.
  if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket)) {
    host = authority.substr(0, portColon);
    const std::string digits = authority.substr(portColon + 1);
    if (!digits.empty()) {
      if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          }))
        return false;
      port = std::atoi(digits.c_str());
    }
  }
  if (host.empty()) return false;
  return refusedFor(scheme, host, port, since, out);
}

bool ViewProxyRefusals::refused(const zzplatform::ProxyServer& proxy, uint64_t since) {
  Records& all = records();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (auto it = all.latest.rbegin(); it != all.latest.rend() && it->sequence > since; ++it) {
    if (zzplatform::SystemProxy::SameProxy(it->proxy, proxy)) return true;
  }
  return false;
}

void ViewProxyRefusals::clearForTesting() {
  Records& all = records();
  std::lock_guard<std::mutex> lock(all.mutex);
  // The counter stays, so that marks taken earlier still lie below the next record.
  all.latest.clear();
}

}  // namespace zzui
