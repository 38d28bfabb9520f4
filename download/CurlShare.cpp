/*
 * Builds the share object once, with the locking libcurl needs before several threads can use the
 * same DNS and TLS session data.
 */
#include "download/CurlShare.h"

#include <mutex>

#include "core/HTTPConnector.h"

namespace zevado {

namespace {

// One mutex for each kind of data, so a DNS lookup does not wait for TLS session access.
std::mutex gLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) gLocks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) gLocks[data].unlock();
}

CURLSH* makeShare() {
  zevozo::HTTPConnector::initializeTransport();
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  // Any refused option discards the object, so a share without its lock callbacks is never handed
  // out.
  bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockShare) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockShare) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!ok) {
    curl_share_cleanup(share);
    return nullptr;
  }
  return share;
}

}  // namespace

CURLSH* CurlShare::handle() {
  // A null result is kept too; later calls do not try again.
  static CURLSH* share = makeShare();
  return share;
}

}  // namespace zevado
