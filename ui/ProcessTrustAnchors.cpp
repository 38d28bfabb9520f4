/*
 * Checks a refused certificate against the anchors in the process's CA file, one after another,
 * until one of them accepts it.
 */
#include "ui/ProcessTrustAnchors.h"

#include "core/HTTPConnector.h"

namespace zzui {

bool ChainsToProcessAnchors(GTlsCertificate* certificate, const std::string& host) {
  const std::string file = zevozo::HTTPConnector::processCAFile();
  if (file.empty() || !certificate || host.empty()) return false;
  GError* error = nullptr;
  GList* anchors = g_tls_certificate_list_new_from_file(file.c_str(), &error);
  if (error) {
    g_error_free(error);
    g_list_free_full(anchors, g_object_unref);
    return false;
  }
  // The port plays no part in the name check.
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
  bool trusted = false;
  for (GList* a = anchors; a && !trusted; a = a->next) {
    // Zero means that no GIO verification flag was raised: issuer, validity dates and host name
    // all passed against this one anchor.
    trusted = g_tls_certificate_verify(certificate, identity, G_TLS_CERTIFICATE(a->data)) == 0;
  }
  g_object_unref(identity);
  g_list_free_full(anchors, g_object_unref);
  return trusted;
}

}  // namespace zzui
