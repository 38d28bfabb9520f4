#pragma once
// The request record an HTTPConnector sends. The full URL is
//   baseUrl + path                      when port is 0,
//   baseUrl + ":" + port + path         otherwise.

#include <cstddef>
#include <map>
#include <string>

namespace zevozo {

// Longest answer body a request accepts unless its caller chooses otherwise:
// service answers are small, and the whole body is held in memory.
constexpr size_t kHTTPConnectorDefaultMaxBodyBytes = size_t{16} * 1024 * 1024;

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
  // Longest answer body taken, as received and after gzip inflation alike; a
  // longer one (or a Content-Length above it) ends the request with
  // kHTTPConnectorBodyTooLarge.
  size_t maxBodyBytes = kHTTPConnectorDefaultMaxBodyBytes;

  std::string fullUrl() const {
    return port == 0 ? baseUrl + path : baseUrl + ":" + std::to_string(port) + path;
  }
};

}  // namespace zevozo
