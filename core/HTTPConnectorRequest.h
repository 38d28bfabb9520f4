#pragma once
// The request record an HTTPConnector sends. The full URL is
//   baseUrl + path                      when port is 0,
//   baseUrl + ":" + port + path         otherwise.

#include <map>
#include <string>

namespace zevozo {

// Header fields, sent (and returned) in key order.
using HTTPHeaderMap = std::map<std::string, std::string>;

struct HTTPConnectorRequest {
  std::string baseUrl;  // scheme and host, or the whole URL; must not be empty
  std::string path;     // appended after the port; may be empty
  std::string method;   // "GET", "POST", "PUT", ...; must not be empty; case-sensitive
  HTTPHeaderMap headers;
  std::string body;     // sent only when method is exactly "PUT" or "POST"
  int timeoutSeconds = 60;  // limit of one attempt
  int port = 0;             // 0: none
  bool compression = false; // ask for gzip answers ("Accept-Encoding")

  std::string fullUrl() const {
    return port == 0 ? baseUrl + path : baseUrl + ":" + std::to_string(port) + path;
  }
};

}  // namespace zevozo
