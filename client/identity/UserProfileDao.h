#pragma once
// Reads, writes and deletes the profile-info item ("User Profile"), an opaque
// text, through its storage manager. 0 on success, 3 on any failure ("not
// found" included).

#include <memory>
#include <string>

#include "client/identity/UserProfileStorage.h"

namespace zaruz::ruvodi::internal {

class UserProfileDao {
 public:
  explicit UserProfileDao(std::unique_ptr<UserProfileStorage> storage)
      : storage_(std::move(storage)) {}

  int SaveUserProfileInfo(const std::string& profile);
  int GetUserProfileInfo(std::string& profile);
  int RemoveUserProfileInfo();

 private:
  const std::string component_ = "UserProfileDao";
  std::unique_ptr<UserProfileStorage> storage_;
};

}  // namespace zaruz::ruvodi::internal
