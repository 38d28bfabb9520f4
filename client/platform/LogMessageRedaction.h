#pragma once
// What of a message may reach the library's log files, which are uploaded to
// the maker's log collection. Applied by the formatting path of every target
// to the whole expanded message, before the message is cut to its length
// limit, so no secret survives because the cut removed what marks it.
//   1. an access or device token (core/LogRedaction.h containsSignedToken):
//      the message becomes "Found access/device token. Log skipped.";
//   2. otherwise "password=", "Bearer ", "refresh_token", "client_secret" or
//      "device_token=" (case-sensitive): "Log skipped.".
// Server error texts and helper output are logged as they come, so the list
// covers what the library's requests and answers carry besides signed tokens.

#include <string>

namespace zaruz::ruvodi::internal {

std::string RedactLogMessage(const std::string& message);

}  // namespace zaruz::ruvodi::internal
