#pragma once
// What the profile-info store keeps its item in: one storage manager, the
// factory's (user storage) unless one is given.

#include <memory>

#include "client/platform/StorageManager.h"

namespace zaruz::ruvodi::internal {

class UserProfileStorage {
 public:
  UserProfileStorage();
  explicit UserProfileStorage(std::unique_ptr<StorageManager> manager)
      : manager_(std::move(manager)) {}

  StorageManager& Manager() { return *manager_; }

 private:
  std::unique_ptr<StorageManager> manager_;
};

}  // namespace zaruz::ruvodi::internal
