#pragma once
// Reads, writes and deletes the principal item ("User DT") through its
// storage manager. No encryption here: the principal manager encrypts the
// identifier before the save and decrypts it after the read.

#include <memory>
#include <string>

#include "client/identity/UserPrincipalEntity.h"
#include "client/identity/UserPrincipalStorage.h"

namespace zaruz::ruvodi::internal {

enum PrincipalDaoStatus : int {
  kPrincipalDaoSuccess = 0,
  kPrincipalDaoWriteFailed = 1,     // write or delete failed (not access denied)
  kPrincipalDaoReadFailed = 2,      // read failed (not access denied, not "not found")
  kPrincipalDaoParseFailed = 3,     // no JSON, or a member of the wrong kind
  kPrincipalDaoBadDeviceToken = 4,  // the stored device token cannot be parsed
  kPrincipalDaoIncomplete = 5,      // device token, timestamps or creator id missing
  kPrincipalDaoWriteDenied = 7,     // storage status 9 on write or delete
  kPrincipalDaoReadDenied = 8,      // storage status 9 on read
  kPrincipalDaoNotFound = 9,        // storage status 8
};

class UserPrincipalDao {
 public:
  explicit UserPrincipalDao(std::unique_ptr<UserPrincipalStorage> storage)
      : storage_(std::move(storage)) {}

  // The stored principal (identifier still encrypted), or null with the
  // status written (only on failure: callers set it to 0 first). The group
  // id is not used.
  std::unique_ptr<UserPrincipalEntity> GetUserPrincipal(const std::string& groupId, int& status);
  // Writes the record with both timestamps of now: 0, 1 or 7.
  int SaveUserPrincipal(const std::string& groupId, const std::string& creatorId,
                        const std::string& deviceToken, const std::string& encryptedIdentifier);
  // 0, 1 or 7; neither argument is used.
  int DeleteUserPrincipal(std::string groupId, std::string creatorId);

  // The key item beside the principal (StorageManager's sealing key): the
  // storage's status as it is (8 when there is none).
  int GetSealKey(std::string& key);
  int SaveSealKey(const std::string& key);

 private:
  const std::string component_ = "UserPrincipalDao";
  std::unique_ptr<UserPrincipalStorage> storage_;
};

}  // namespace zaruz::ruvodi::internal
