/*
 * Passes saving, reading and deleting of one profile text on to the storage manager, and folds
 * each non-zero manager result into one error log line and the single return code 3.
 */
#include "client/identity/UserProfileDao.h"

#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr int kUserProfileDaoFailed = 3;

}  // namespace

int UserProfileDao::SaveUserProfileInfo(const std::string& profile) {
  if (storage_->Manager().SaveUserProfileInfo(profile) == 0) return 0;
  RuvodiLog(component_.c_str(), kLogError, "", "%s failed in SaveUserProfileInfo", "SaveUserProfileInfo");
  return kUserProfileDaoFailed;
}

int UserProfileDao::GetUserProfileInfo(std::string& profile) {
  std::string item;
  // The manager fills a local string, so a failed read leaves the caller's profile as it was;
  // profile is written only after a zero result.
  if (storage_->Manager().GetUserProfileInfo(item) != 0) {
    RuvodiLog(component_.c_str(), kLogError, "", "%s failed in GetUserProfileInfo", "GetUserProfileInfo");
    return kUserProfileDaoFailed;
  }
  RuvodiStringUtils::ConvertNativeStringToString(item, profile);
  return 0;
}

int UserProfileDao::RemoveUserProfileInfo() {
  if (storage_->Manager().RemoveUserProfileInfo() == 0) return 0;
  RuvodiLog(component_.c_str(), kLogError, "", "%s failed in RemoveUserProfileInfo",
            "RemoveUserProfileInfo");
  return kUserProfileDaoFailed;
}

}  // namespace zaruz::ruvodi::internal
