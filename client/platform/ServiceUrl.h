#pragma once
// Which addresses the library sends requests to: https to any host, plain
// http only to this machine (a loopback address or "localhost"), so that no
// token or secret ever crosses a network unencrypted. Test servers listen on
// http://127.0.0.1:<port>.

#include <string>

namespace zaruz::ruvodi::internal {

struct ServiceUrlParts {
  std::string scheme;  // lower case
  std::string host;    // IPv6 literals with their brackets
  std::string port;    // "" when the URL names none
  std::string path;    // "/" when the URL names none
  bool hasQuery = false;
  bool hasFragment = false;
  bool hasUserInfo = false;
};

// The parts of an absolute http or https URL; false for anything else or a
// URL libcurl cannot parse.
bool SplitServiceUrl(const std::string& url, ServiceUrlParts& parts);

// "localhost", 127.0.0.0/8 as four decimal numbers, and ::1 ("[::1]").
bool IsLoopbackHost(const std::string& host);

// https, or http to a loopback host.
bool IsSecureOrLoopbackUrl(const std::string& url);

// "scheme://host:port" of an absolute http or https URL, scheme and host in
// lower case and the port always written (80 and 443 when the URL names
// none), so that two URLs have the same origin exactly when these texts are
// equal; "" for anything SplitServiceUrl refuses.
std::string ServiceUrlOrigin(const std::string& url);

}  // namespace zaruz::ruvodi::internal
