/*
 * Sets up libcurl easy handles with one fixed set of transport rules plus the settings of a
 * request, and adds credentials as a separate step. A caller initialises the library, applies the
 * rules to a handle and, when a challenge has to be answered, applies credentials for the proxy or
 * the server. A refused option comes back as false from each of these steps. The process-wide CA
 * file is shared between threads, so it is read and written under a mutex and handed out as a
 * copy.
 */
#include "core/CurlTransportPolicy.h"

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace zevozo {

namespace {

std::mutex gCAFileMutex;
std::string gProcessCAFile;

constexpr const char* kAllowedProtocols = "http,https";

// Maps a scheme to exactly one libcurl bit, so the library cannot choose a different scheme by
// itself when the other side offers several.
long CurlAuthBit(HTTPAuthScheme scheme) {
  switch (scheme) {
    case HTTPAuthScheme::kNTLM:
      return static_cast<long>(CURLAUTH_NTLM);
    case HTTPAuthScheme::kDigest:
      return static_cast<long>(CURLAUTH_DIGEST);
    case HTTPAuthScheme::kBasic:
      return static_cast<long>(CURLAUTH_BASIC);
    case HTTPAuthScheme::kNone:
      break;
  }
  return static_cast<long>(CURLAUTH_NONE);
}

// A library-made copy of a secret: wiped before it is given back.
struct SecretCurlText {
  void operator()(char* text) const {
    if (!text) return;
    // The length up to the first NUL covers the whole text, because percent-encoding turns a NUL
    // byte into %00. The wipe has to come before curl_free, after which the memory is no longer
    // ours.
    explicit_bzero(text, std::strlen(text));
    curl_free(text);
  }
};
using CurlText = std::unique_ptr<char, SecretCurlText>;

CurlText Escaped(CURL* handle, const std::string& text) {
  // curl_easy_escape takes an int length, so a longer text is refused with a null result instead
  // of being cut by the cast. An empty text passes length 0, which makes the library measure the
  // string itself and return an empty, non-null result.
  if (text.size() > static_cast<size_t>(INT_MAX)) return CurlText();
  return CurlText(curl_easy_escape(handle, text.data(), static_cast<int>(text.size())));
}

}  // namespace

bool CurlTransportPolicy::initialize() {
  // Initialisation of a local static is thread-safe, so threads that arrive together run
  // curl_global_init once and share its result.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

void CurlTransportPolicy::setProcessCAFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(gCAFileMutex);
  gProcessCAFile = path;
}

std::string CurlTransportPolicy::processCAFile() {
  std::lock_guard<std::mutex> lock(gCAFileMutex);
  return gProcessCAFile;
}

std::string CurlTransportPolicy::effectiveCAFile(const std::string& settingsCAFile) {
  return settingsCAFile.empty() ? processCAFile() : settingsCAFile;
}

bool CurlTransportPolicy::apply(CURL* handle, const CurlTransportSettings& settings) {
  if (!handle) return false;
  bool ok = true;
  // Remembers a refusal: later options are still set, but ok cannot turn true again.
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  CURL* h = handle;
  set(curl_easy_setopt(h, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings.followRedirects ? 1L : 0L));
  if (settings.followRedirects) set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, settings.maxRedirects));
  // A redirect to another scheme, host or port gets neither the credentials
  // nor an Authorization or Cookie field of the request (the library's rule,
  // stated here so that no handle, reused or not, can carry it otherwise).
  set(curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  if (settings.errorBuffer) {
    // Emptied up front because libcurl may leave the buffer untouched; the text of an earlier
    // failure could otherwise be taken for this one.
    settings.errorBuffer[0] = '\0';
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, settings.errorBuffer));
  }

  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  std::string caFile = effectiveCAFile(settings.caFile);
  if (!caFile.empty()) {
    set(curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, caFile.c_str()));
  }

  set(curl_easy_setopt(h, CURLOPT_PROXY, settings.proxyUrl.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOPROXY, settings.noProxy.c_str()));
  set(curl_easy_setopt(h, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC)));

  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings.totalTimeoutMillis));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimitBytes));
  set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds));
  return ok;
}

bool CurlTransportPolicy::applyCredentials(CURL* handle, CurlAuthTarget target,
                                           const CurlCredentials& credentials) {
  if (!handle || credentials.scheme == HTTPAuthScheme::kNone) return false;
  if (target == CurlAuthTarget::kProxy) {
    return curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CurlAuthBit(credentials.scheme)) == CURLE_OK &&
           applyProxyUserPassword(handle, credentials.user, credentials.password);
  }
  return curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CurlAuthBit(credentials.scheme)) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_USERNAME, credentials.user.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials.password.c_str()) == CURLE_OK;
}

bool CurlTransportPolicy::applyProxyUserPassword(CURL* handle, const std::string& user,
                                                 const std::string& password) {
  if (!handle) return false;
  CurlText escapedUser = Escaped(handle, user);
  CurlText escapedPassword = Escaped(handle, password);
  if (!escapedUser || !escapedPassword) return false;
  // Encoding leaves the joining colon as the only raw one: user a:b with password p%41 becomes
  // a%3Ab:p%2541, which the library splits and decodes back to the same two texts.
  std::string pair = std::string(escapedUser.get()) + ":" + escapedPassword.get();
  const bool ok = curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, pair.c_str()) == CURLE_OK;
  // libcurl keeps its own copy of a string option, so this one can be wiped at once.
  explicit_bzero(pair.data(), pair.size());
  return ok;
}

bool CurlTransportPolicy::isTlsFailure(int curlCode) {
  switch (curlCode) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

}  // namespace zevozo
