#pragma once
// The principal manager over the two stores. The identifier for
// identity-service calls is stored as Base64 of OSUtils::EncryptData under
// the device identifier (GetPrincipalEncryptionKey); the profile info as
// Base64 of OSUtils::EncryptData under that identifier. The manager takes no
// lock: several may work on the same items at once, each storage call being
// atomic on its own.

#include <memory>
#include <string>

#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/UserPrincipalManagerImpl.h"

namespace zaruz::ruvodi::internal {

// The device identifier of type 2 (VDI) in a virtual desktop, else of type 0;
// "" when it cannot be had (encryption with it then fails).
std::string GetPrincipalEncryptionKey();

// Store status -> manager status (see PrincipalMgrOperationStatus).
int TranslatePrincipalDaoStatus(int daoStatus);

class UserPrincipalManager : public IUserPrincipalMgr {
 public:
  explicit UserPrincipalManager(std::unique_ptr<UserPrincipalManagerImpl> impl)
      : impl_(std::move(impl)) {}

  std::unique_ptr<UserPrincipalEntity> GetPrincipal(int& status) override;
  int SavePrincipal(const std::string& deviceToken, const std::string& identifier) override;
  int SavePrincipalAndProfile(const std::string& deviceToken, const std::string& profileInfo,
                              const std::string& identifier) override;
  int SaveProfileInfo(const std::string& profileInfo, const std::string& key) override;
  int GetProfileInfo(std::string& profileInfo) override;
  int RemoveProfileInfo() override;
  int RemovePrincipal() override;
  UserPrincipalManagerImpl* GetImpl() override { return impl_.get(); }

 private:
  std::unique_ptr<UserPrincipalManagerImpl> impl_;
};

}  // namespace zaruz::ruvodi::internal
