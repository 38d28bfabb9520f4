#pragma once
// The common header lists of the library's requests to its services.

#include <string>
#include <unordered_map>

#include "client/platform/HttpRequestParams.h"

namespace zaruz::ruvodi::internal {

using ExtraHeaders = std::unordered_map<std::string, std::string>;

// Appends, in order: "X-Api-Key" (the client id), "X-Request-Id" (a new
// request id), "Content-Type" and "Accept" (the given values, or
// "application/json" when empty), "X-Session-Id" (the library's session id)
// and "User-Agent" (the configuration's; "" before there is one).
void AddDefaultHeaders(HttpFieldList& headers, const std::string& clientId,
                       const std::string& contentType, const std::string& accept);

// Appends "Authorization": the extra headers' non-empty "Authorization"
// value, else "Bearer " and the access token; then every extra header in the
// map's order, or the default headers when there are none.
void BuildRequestHeaders(HttpFieldList& headers, const std::string& accessToken,
                         const std::string& clientId, const ExtraHeaders& extraHeaders);

}  // namespace zaruz::ruvodi::internal
