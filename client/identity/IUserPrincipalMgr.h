#pragma once
// The only way the library reads, saves and removes the signed-in principal
// and the cached profile info. Each user makes a manager of its own
// (RuvodiLibFactory::MakeUserPrincipalManager); every call goes to storage.

#include <memory>
#include <string>

#include "client/identity/UserPrincipalEntity.h"

namespace zaruz::ruvodi::internal {

class UserPrincipalManagerImpl;

// The manager's results. Store statuses translate as: 0 -> 0, 1 -> 1,
// 3/4/5 -> 3, 7 -> 5, 8 -> 4, 9 -> 6, anything else -> 2.
enum PrincipalMgrOperationStatus : int {
  kPrincipalMgrSuccess = 0,
  kPrincipalMgrWriteFailed = 1,
  kPrincipalMgrReadFailed = 2,
  kPrincipalMgrUnusable = 3,
  kPrincipalMgrReadDenied = 4,
  kPrincipalMgrWriteDenied = 5,
  kPrincipalMgrNotFound = 6,
  kPrincipalMgrProfileInfoFailed = 12,
};

// "PrincipalMgrOperationStatus:<n>", the error id of log lines that report one.
std::string PrincipalMgrStatusText(int status);

class IUserPrincipalMgr {
 public:
  // The principal with its identifier decrypted (empty when that failed, the
  // status still 0), or null with the failure status.
  virtual std::unique_ptr<UserPrincipalEntity> GetPrincipal(int& status) = 0;
  // Stores the device token with the identifier encrypted (an empty
  // identifier: the factory's), then tells the helper application.
  virtual int SavePrincipal(const std::string& deviceToken, const std::string& identifier) = 0;
  // SavePrincipal, then SaveProfileInfo keyed by the identifier as given.
  virtual int SavePrincipalAndProfile(const std::string& deviceToken, const std::string& profileInfo,
                                      const std::string& identifier) = 0;
  // 0 or 12.
  virtual int SaveProfileInfo(const std::string& profileInfo, const std::string& key) = 0;
  // 0 or 12; an item that can no longer be read back is deleted.
  virtual int GetProfileInfo(std::string& profileInfo) = 0;
  virtual int RemoveProfileInfo() = 0;
  // Deletes the principal; when it was readable, tells the helper application
  // that its user signed out.
  virtual int RemovePrincipal() = 0;
  virtual ~IUserPrincipalMgr() = default;
  virtual UserPrincipalManagerImpl* GetImpl() = 0;
};

}  // namespace zaruz::ruvodi::internal
