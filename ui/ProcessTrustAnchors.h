#pragma once
// The process's own TLS trust anchors (ZADARIZIZO_TLS_CA_FILE) for the web
// views. The curl roads hand the file to libcurl in place of the system's
// store; the web engine verifies in its network process against the system's
// store alone and cannot be given another. So a certificate it refused for an
// unknown issuer is checked here against the process's anchors, and one that
// chains to them and names the page's host may be allowed for that host.

#include <gio/gio.h>

#include <string>

namespace zzui {

// True when the process has anchors of its own, `certificate` (with the
// issuers the peer sent) chains to one of them, is within its validity and
// names `host` (a DNS name or an IP address). False for anything else,
// including an unreadable anchor file.
bool ChainsToProcessAnchors(GTlsCertificate* certificate, const std::string& host);

}  // namespace zzui
