#pragma once
// The signed-in user as the library uses it: the device token the identity
// service issued for this user on this device, the user id inside it, and the
// identifier the library sends to the identity service as its device id,
// both as stored (Base64 of the encrypted bytes) and, once the principal
// manager has read it, decrypted.

#include <cstdint>
#include <string>

#include "client/identity/PrincipalEntity.h"

namespace zaruz::ruvodi::internal {

class UserPrincipalEntity : public PrincipalEntity {
 public:
  UserPrincipalEntity(std::string creatorId, uint64_t creationTimestamp,
                      uint64_t modificationTimestamp, std::string userId,
                      std::string encryptedIdentifier, std::string deviceToken)
      : PrincipalEntity(std::move(creatorId), creationTimestamp, modificationTimestamp),
        userId_(std::move(userId)),
        encryptedIdentifier_(std::move(encryptedIdentifier)),
        deviceToken_(std::move(deviceToken)) {}

  const std::string& GetUserId() const { return userId_; }
  const std::string& GetEncryptedIdentifier() const { return encryptedIdentifier_; }
  // "" until the principal manager has decrypted it (and when that failed).
  const std::string& GetIdentifierForDOVInteraction() const { return identifierForDOVInteraction_; }
  const std::string& GetDeviceToken() const { return deviceToken_; }
  void SetIdentifierForDOVInteraction(std::string identifier) {
    identifierForDOVInteraction_ = std::move(identifier);
  }

 private:
  std::string userId_;
  std::string encryptedIdentifier_;
  std::string identifierForDOVInteraction_;
  std::string deviceToken_;
};

}  // namespace zaruz::ruvodi::internal
