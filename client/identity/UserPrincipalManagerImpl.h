#pragma once
// The principal manager's state: the creator id written into every saved
// principal, the group id (handed to the store, which does not use it), the
// two stores and where the helper-application notices go.

#include <memory>
#include <string>

#include "client/identity/PrincipalNotices.h"
#include "client/identity/UserPrincipalDao.h"
#include "client/identity/UserProfileDao.h"

namespace zaruz::ruvodi::internal {

class UserPrincipalManagerImpl {
 public:
  // The factory's stores and the helper-application notices. Touches no
  // storage.
  UserPrincipalManagerImpl(std::string creatorId, std::string groupId);
  UserPrincipalManagerImpl(std::string creatorId, std::string groupId,
                           std::unique_ptr<UserPrincipalDao> principalDao,
                           std::unique_ptr<UserProfileDao> profileDao,
                           std::unique_ptr<IPrincipalNotices> notices);

  const std::string& CreatorId() const { return creatorId_; }
  const std::string& GroupId() const { return groupId_; }
  UserPrincipalDao& PrincipalDao() { return *principalDao_; }
  UserProfileDao& ProfileDao() { return *profileDao_; }
  IPrincipalNotices& Notices() { return *notices_; }

 private:
  std::string creatorId_;
  std::string groupId_;
  std::unique_ptr<UserPrincipalDao> principalDao_;
  std::unique_ptr<UserProfileDao> profileDao_;
  std::unique_ptr<IPrincipalNotices> notices_;
};

}  // namespace zaruz::ruvodi::internal
