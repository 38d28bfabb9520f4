/*
 * Takes service URLs apart with libcurl's URL parser and answers from the parts whether a URL may
 * be used and what its origin is. IsSecureOrLoopbackUrl and ServiceUrlOrigin both go through
 * SplitServiceUrl, so what it refuses gets false from the one and an empty text from the other.
 * Nothing here keeps state or opens a connection.
 */
#include "client/platform/ServiceUrl.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <memory>

#include "platform/CaseText.h"

namespace zaruz::ruvodi::internal {

namespace {

using ServiceUrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Leaves `out` as it was when the part is missing. The text libcurl allocates is copied and then
// freed here with curl_free.
bool ServiceUrlPart(CURLU* url, CURLUPart part, std::string& out) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return false;
  out = text;
  curl_free(text);
  return true;
}

}  // namespace

bool SplitServiceUrl(const std::string& url, ServiceUrlParts& parts) {
  ServiceUrlHandle handle(curl_url(), &curl_url_cleanup);
  // c_str() would end at an embedded NUL, so libcurl would judge a shorter URL than the one the
  // caller holds.
  if (!handle || url.find('\0') != std::string::npos) return false;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  ServiceUrlParts p;
  if (!ServiceUrlPart(handle.get(), CURLUPART_SCHEME, p.scheme) ||
      !ServiceUrlPart(handle.get(), CURLUPART_HOST, p.host))
    return false;
  p.scheme = zzplatform::LowerCased(p.scheme);
  if (p.scheme != "http" && p.scheme != "https") return false;
  ServiceUrlPart(handle.get(), CURLUPART_PORT, p.port);
  if (!ServiceUrlPart(handle.get(), CURLUPART_PATH, p.path) || p.path.empty()) p.path = "/";
  std::string ignored;
  p.hasQuery = ServiceUrlPart(handle.get(), CURLUPART_QUERY, ignored);
  p.hasFragment = ServiceUrlPart(handle.get(), CURLUPART_FRAGMENT, ignored);
  p.hasUserInfo = ServiceUrlPart(handle.get(), CURLUPART_USER, ignored) ||
                  ServiceUrlPart(handle.get(), CURLUPART_PASSWORD, ignored);
  // Assigned only here, so a refused URL leaves the caller's `parts` untouched.
  parts = p;
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // inet_pton takes exactly four decimal numbers, never the short or octal forms.
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

bool IsSecureOrLoopbackUrl(const std::string& url) {
  ServiceUrlParts parts;
  if (!SplitServiceUrl(url, parts)) return false;
  return parts.scheme == "https" || IsLoopbackHost(parts.host);
}

std::string ServiceUrlOrigin(const std::string& url) {
  ServiceUrlParts parts;
  if (!SplitServiceUrl(url, parts)) return "";
  const std::string host = zzplatform::LowerCased(parts.host);
  const std::string port = !parts.port.empty() ? parts.port : parts.scheme == "https" ? "443" : "80";
  return parts.scheme + "://" + host + ":" + port;
}

}  // namespace zaruz::ruvodi::internal
