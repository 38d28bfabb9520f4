#pragma once
// The base URLs of the library's four service kinds per environment (1 DEV,
// 2 STAGE, 5 PROD): a deployment setting that the application hands to the
// library with its configuration. A new table holds the built-in addresses
// (https hosts of zaruz.example; DEV uses STAGE's identity and ingest values).
//
// A URL is taken only when it is https, or http to this machine (tests use
// http://127.0.0.1:<port>), names no user or password, no query and no
// fragment, and, for the three base URLs, no path (scheme, host and port
// only; trailing "/" are dropped). The ingest URL is complete and keeps its
// path. The library reads no address from its environment.

#include <map>
#include <string>
#include <utility>

namespace zaruz::ruvodi::internal {

enum class EndpointKind { kWorkflowService, kLogCollectionService, kIdentityService, kIngest };

class EndpointBaseUrls {
 public:
  EndpointBaseUrls();

  // False, changing nothing, for an environment other than 1, 2 or 5 or a
  // URL that is not taken (see above).
  bool Set(EndpointKind kind, int environment, const std::string& url);
  // The URL, or "" for an environment without one.
  std::string Get(EndpointKind kind, int environment) const;

 private:
  std::map<std::pair<EndpointKind, int>, std::string> urls_;
};

}  // namespace zaruz::ruvodi::internal
