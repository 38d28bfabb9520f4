/*
 * Fills the header list of an outgoing request by appending to what the caller passes in, so
 * existing entries stay. BuildRequestHeaders settles the authorization first, then either hands
 * over to AddDefaultHeaders or copies the caller's extra headers.
 */
#include "client/identity/RequestHeaders.h"

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/RandomId.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kRequestHeadersJson[] = "application/json";

}  // namespace

void AddDefaultHeaders(HttpFieldList& headers, const std::string& clientId,
                       const std::string& contentType, const std::string& accept) {
  std::string requestId;
  GenerateRequestId(requestId);
  auto config = RuvodiLibFactory::GetLibConfig();
  headers.emplace_back("X-Api-Key", clientId);
  headers.emplace_back("X-Request-Id", requestId);
  headers.emplace_back("Content-Type", contentType.empty() ? kRequestHeadersJson : contentType);
  headers.emplace_back("Accept", accept.empty() ? kRequestHeadersJson : accept);
  headers.emplace_back("X-Session-Id", RuvodiLibFactory::GetSessionId()->GetSessionId());
  headers.emplace_back("User-Agent", config ? config->GetUserAgent() : std::string());
}

void BuildRequestHeaders(HttpFieldList& headers, const std::string& accessToken,
                         const std::string& clientId, const ExtraHeaders& extraHeaders) {
  std::string authorization;
  auto given = extraHeaders.find("Authorization");
  if (given != extraHeaders.end()) authorization = given->second;
  // An "Authorization" entry that is present but empty counts as not given; the lookup above is
  // case-sensitive.
  if (authorization.empty()) authorization = "Bearer " + accessToken;
  headers.emplace_back("Authorization", authorization);
  if (extraHeaders.empty()) {
    AddDefaultHeaders(headers, clientId, "", "");
    return;
  }
  // With even one extra header no default is added and clientId goes unused, so the caller's map
  // must bring "Content-Type" and the rest itself.
  for (const auto& [name, value] : extraHeaders) headers.emplace_back(name, value);
}

}  // namespace zaruz::ruvodi::internal
