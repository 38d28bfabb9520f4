/*
 * Swaps a whole log message for a fixed text when it holds a signed token or one of the listed
 * markers; otherwise returns it unchanged.
 */
#include "client/platform/LogMessageRedaction.h"

#include "core/LogRedaction.h"

namespace zaruz::ruvodi::internal {

std::string RedactLogMessage(const std::string& message) {
  if (zevozo::containsSignedToken(message)) return "Found access/device token. Log skipped.";
  for (const char* secret : {"password=", "Bearer ", "refresh_token", "client_secret", "device_token="})
    if (message.find(secret) != std::string::npos) return "Log skipped.";
  return message;
}

}  // namespace zaruz::ruvodi::internal
