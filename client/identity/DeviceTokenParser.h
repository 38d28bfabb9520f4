#pragma once
// Reads the identity fields out of a device token: three Base64URL parts
// joined by "." (header, payload, signature). Only the payload is read, as
// JSON; nothing is verified (the identity service checks the token when it is
// exchanged, and the library holds no key).

#include <string>

namespace zaruz::ruvodi::internal {

class DeviceTokenParser {
 public:
  explicit DeviceTokenParser(std::string component = "DeviceTokenParser")
      : component_(std::move(component)) {}

  // True when "id", "user_id", "device_id" and "client_id" were read as texts
  // (a missing member or null gives ""). A token of other than three parts
  // gives false without a log line; a payload that is no JSON, or a member
  // that is an object or array (logged), false. After a failure while
  // reading the members, those read before it are set; otherwise nothing is.
  bool ParseDeviceToken(const std::string& token, std::string& deviceId, std::string& userId,
                        std::string& id, std::string& clientId) const;

 private:
  bool ParseDeviceTokenInternal(const std::string& token, std::string& deviceId,
                                std::string& userId, std::string& id, std::string& clientId) const;

  const std::string component_;
};

}  // namespace zaruz::ruvodi::internal
