/*
 * Creates, renews and frees the two libcurl handles of a slot, initialising the transport library
 * first.
 */
#include "download/ConnectionSlot.h"

#include "core/HTTPConnector.h"

namespace zevado {

namespace {

// Idle connections one thread keeps open.
constexpr long kMaxConnectionsPerSlot = 4;

}  // namespace

ConnectionSlot::ConnectionSlot() {
  zevozo::HTTPConnector::initializeTransport();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnectionsPerSlot);
}

// The old handle is freed first, so a failure leaves easy_ null and valid() false.
bool ConnectionSlot::renewEasy() {
  if (easy_) curl_easy_cleanup(easy_);
  easy_ = curl_easy_init();
  return easy_ != nullptr;
}

ConnectionSlot::~ConnectionSlot() {
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
}

}  // namespace zevado
