#pragma once
// The principal manager over the two stores. The identifier for
// identity-service calls is stored as Base64 of OSUtils::EncryptData under a
// random key kept as an item of its own beside the principal
// (GetPrincipalEncryptionKey); the profile info as Base64 of
// OSUtils::EncryptData under that identifier. Records sealed under the device
// identifier, which anyone on the machine can derive from public files, are
// read once with it and sealed again under the stored key. The manager takes
// no lock besides the one around making the key: several may work on the
// same items at once, each storage call being atomic on its own.

#include <memory>
#include <string>

#include "client/identity/IUserPrincipalMgr.h"
#include "client/identity/UserPrincipalManagerImpl.h"

namespace zaruz::ruvodi::internal {

// The stored sealing key (64 random hex digits). With create, a key that is
// not there is made and stored first. "" when it cannot be had (encryption
// with it then fails): also when the storage gives another failure than
// "not found", which never makes a new key.
std::string GetPrincipalEncryptionKey(UserPrincipalDao& dao, bool create);
// The key of records sealed before: the device identifier of type 2 (VDI) in
// a virtual desktop, else of type 0; "" when it cannot be had.
std::string GetLegacyPrincipalEncryptionKey();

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
  // Saves the principal again with its identifier sealed under the stored key.
  void ResealIdentifier(const UserPrincipalEntity& entity, const std::string& identifier);

  std::unique_ptr<UserPrincipalManagerImpl> impl_;
};

}  // namespace zaruz::ruvodi::internal
