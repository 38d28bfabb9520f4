/*
 * Turns a dotted token into four identity texts: split it, decode the middle part, parse that as
 * JSON and copy the members out. The public method forwards to the internal one, whose try block
 * turns a std::exception from any of these steps into a logged false.
 */
#include "client/identity/DeviceTokenParser.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <vector>

#include "client/platform/EncodingUtils.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

bool DeviceTokenParser::ParseDeviceToken(const std::string& token, std::string& deviceId,
                                         std::string& userId, std::string& id,
                                         std::string& clientId) const {
  return ParseDeviceTokenInternal(token, deviceId, userId, id, clientId);
}

bool DeviceTokenParser::ParseDeviceTokenInternal(const std::string& token, std::string& deviceId,
                                                 std::string& userId, std::string& id,
                                                 std::string& clientId) const {
  try {
    // The pattern is a regular expression, so the dot must be escaped; a bare "." would match any
    // character.
    std::vector<std::string> parts = RuvodiStringUtils::SplitByRegex(token, "\\.");
    if (parts.size() != 3) return false;
    std::string payload = EncodingUtils().Base64Decode(parts[1]);
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(payload.data(), payload.data() + payload.size(), &value, &errors)) {
      RuvodiLog(component_.c_str(), kLogError, "", "Failed in parsing device token in %s",
                "ParseDeviceTokenInternal");
      return false;
    }
    // A null payload reads as four empty texts; anything but an object or
    // null throws on the first member.
    const Json::Value& payloadValue = value;
    // asString also turns numbers and booleans into text, so 42 reads as "42". The order of these
    // reads shows after a failure: an array under "user_id" throws with id already set and the
    // other three texts untouched.
    id = payloadValue["id"].asString();
    userId = payloadValue["user_id"].asString();
    deviceId = payloadValue["device_id"].asString();
    clientId = payloadValue["client_id"].asString();
    return true;
  } catch (const std::exception&) {
    RuvodiLog(component_.c_str(), kLogError, "", "Exception thrown in %s", "ParseDeviceTokenInternal");
    return false;
  }
}

}  // namespace zaruz::ruvodi::internal
