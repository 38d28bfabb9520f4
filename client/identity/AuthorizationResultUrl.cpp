/*
 * Reads the outcome of a web sign-in out of the query of its final address. The parser looks for a
 * device token first and turns to the error name when that is missing, so the token wins if both
 * are present.
 */
#include "client/identity/AuthorizationResultUrl.h"

namespace zaruz::ruvodi::internal {

std::string GetQueryParameterValue(const std::string& url, const std::string& name) {
  size_t question = url.find('?');
  if (question == std::string::npos) return {};
  size_t queryStart = question + 1;
  size_t hash = url.find('#', queryStart);
  // For "cb?x=1&error=invalid_scope#top" the query becomes "x=1&error=invalid_scope"; without a
  // fragment the rest of the text is taken.
  std::string query = url.substr(queryStart, hash == std::string::npos ? std::string::npos : hash - queryStart);
  size_t at = query.find(name + "=");
  if (at == std::string::npos) return {};
  size_t valueStart = at + name.size() + 1;
  size_t end = query.find('&', valueStart);
  return query.substr(valueStart, end == std::string::npos ? std::string::npos : end - valueStart);
}

int32_t ParseAuthorizationResultUrl(const std::string& url, std::string& deviceToken) {
  std::string token = GetQueryParameterValue(url, "device_token");
  // An empty "device_token=" counts as absent and falls through to the error lookup.
  if (!token.empty()) {
    deviceToken = token;
    return kAuthorizationDeviceToken;
  }
  struct ErrorName {
    const char* text;
    AuthorizationResultStatus status;
  };
  static constexpr ErrorName kAuthorizationErrors[] = {
      {"access_denied", kAuthorizationAccessDenied},
      {"invalid_request", kAuthorizationInvalidRequest},
      {"invalid_client", kAuthorizationInvalidClient},
      {"unauthorized_client", kAuthorizationUnauthorizedClient},
      {"unsupported_grant_type", kAuthorizationUnsupportedGrantType},
      {"invalid_scope", kAuthorizationInvalidScope},
  };
  std::string error = GetQueryParameterValue(url, "error");
  // A missing error gives "", which matches no row and ends as kAuthorizationOtherError.
  for (const ErrorName& known : kAuthorizationErrors)
    if (error == known.text) return known.status;
  return kAuthorizationOtherError;
}

}  // namespace zaruz::ruvodi::internal
