#include "core/SocksProxyPair.h"

#include <cstring>

#include "core/CurlTransportPolicy.h"

namespace zevozo {

namespace {

void SocksPairWipe(zzplatform::ProxyCredentialPair& pair) {
  explicit_bzero(pair.password.data(), pair.password.size());
  pair.password.clear();
}

}  // namespace

SocksProxyPair::SocksProxyPair(const zzplatform::ProxyServer& proxy)
    : proxy_(proxy), socks_(IsSocks(proxy)) {}

SocksProxyPair::~SocksProxyPair() {
  // The copy of the setting's own pair, which SystemProxy reads from the proxy.
  explicit_bzero(proxy_.password.data(), proxy_.password.size());
}

bool SocksProxyPair::IsSocks(const zzplatform::ProxyServer& proxy) {
  return proxy.enabled() && proxy.scheme.compare(0, 5, "socks") == 0;
}

bool SocksProxyPair::putOn(CURL* handle, const zzplatform::ProxyCredentialPair* fallback) {
  pairPut_ = false;
  if (!socks_) return true;
  zzplatform::ProxyCredentialPair pair;
  if (!zzplatform::SystemProxy::HeldCredentialsFor(proxy_, &pair) || pair.user.empty()) {
    SocksPairWipe(pair);
    if (!fallback || fallback->user.empty()) return true;
    pair = *fallback;
  }
  const bool ok = CurlTransportPolicy::applyProxyUserPassword(handle, pair.user, pair.password);
  SocksPairWipe(pair);
  pairPut_ = ok;
  return ok;
}

bool SocksProxyPair::refused(CURL* handle, CURLcode result) {
  if (!socks_ || !handle || result != CURLE_PROXY) return false;
  long error = CURLPX_OK;
  if (curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &error) != CURLE_OK) return false;
  switch (error) {
    case CURLPX_NO_AUTH:        // SOCKS5: none of the offered methods will do
    case CURLPX_USER_REJECTED:  // SOCKS5: the pair was turned down
    case CURLPX_LONG_USER:      // the pair cannot be put into the handshake
    case CURLPX_LONG_PASSWD:
    case CURLPX_IDENTD_DIFFER:  // SOCKS4: the user id is not the identd's
      break;
    default:
      return false;
  }
  zzplatform::SystemProxy::NoteAskingProxy(proxy_);
  return true;
}

bool SocksProxyPair::mayGoAgain() {
  if (!socks_ || pairPut_ || wentAgain_) return false;
  wentAgain_ = true;
  zzplatform::ProxyCredentialPair pair;
  const bool held = zzplatform::SystemProxy::CredentialsFor(proxy_, &pair) && !pair.user.empty();
  SocksPairWipe(pair);
  return held;
}

}  // namespace zevozo
