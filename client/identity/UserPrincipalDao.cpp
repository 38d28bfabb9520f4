/*
 * Moves the principal between the storage manager's item and a UserPrincipalEntity. A read goes
 * from the native string to JSON, to a UserPrincipalStoredEntity, through a completeness check and
 * the device token parser, and stops at the first step that fails, with that step's status. A save
 * goes the other way without those checks. The user id is not a member of the stored record: a
 * read takes it out of the device token.
 */
#include "client/identity/UserPrincipalDao.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>

#include "client/identity/DeviceTokenParser.h"
#include "client/identity/UserPrincipalStoredEntity.h"
#include "client/platform/LogCall.h"
#include "client/platform/RuvodiStringUtils.h"
#include "client/platform/TimeTexts.h"

namespace zaruz::ruvodi::internal {

namespace {

// Numbers of the storage manager, not of PrincipalDaoStatus, where 8 is a denied read and 9 is
// "not found". The two meanings are swapped, so a storage status must be translated before it is
// returned as a store status.
constexpr int kUserPrincipalDaoNotFound = 8;
constexpr int kUserPrincipalDaoDenied = 9;

}  // namespace

std::unique_ptr<UserPrincipalEntity> UserPrincipalDao::GetUserPrincipal(const std::string& /*groupId*/,
                                                                        int& status) {
  const char* component = component_.c_str();
  std::string item;
  int storageStatus = storage_->Manager().GetUserProfile(item);
  if (storageStatus != 0) {
    // Storage 9 becomes 8, storage 8 becomes 9, and another failure, say 5, becomes 2.
    status = storageStatus == kUserPrincipalDaoDenied     ? kPrincipalDaoReadDenied
             : storageStatus == kUserPrincipalDaoNotFound ? kPrincipalDaoNotFound
                                                          : kPrincipalDaoReadFailed;
    RuvodiLog(component, kLogError, "", "%s failed in GetUserProfile, status: %d", "GetUserPrincipal",
              storageStatus);
    return nullptr;
  }
  std::unique_ptr<UserPrincipalStoredEntity> stored;
  try {
    std::string text;
    RuvodiStringUtils::ConvertNativeStringToString(item, text);
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Malformed text makes parse return false, while a member of the wrong kind makes FromJson
    // throw; both end as kPrincipalDaoParseFailed.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
      status = kPrincipalDaoParseFailed;
      RuvodiLog(component, kLogError, "", "%s failed in parsing principal", "GetUserPrincipal");
      return nullptr;
    }
    stored = UserPrincipalStoredEntity::FromJson(value);
  } catch (const std::exception&) {
    status = kPrincipalDaoParseFailed;
    RuvodiLog(component, kLogError, "", "%s : exception in parsing principal", "GetUserPrincipal");
    return nullptr;
  }
  // FromJson reads missing members as "" and 0, so absent and empty ones are caught alike. The
  // encrypted identifier is not checked: a record without it is still returned.
  if (stored->GetDeviceToken().empty() || stored->GetCreationTimestamp() == 0 ||
      stored->GetModificationTimestamp() == 0 || stored->GetCreatorId().empty()) {
    status = kPrincipalDaoIncomplete;
    RuvodiLog(component, kLogError, "", "%s : error invalid stored principal", "GetUserPrincipal");
    return nullptr;
  }
  // The parser fills four outputs, but only userId goes into the entity.
  std::string deviceId, userId, id, clientId;
  if (!DeviceTokenParser("DeviceTokenParser")
           .ParseDeviceToken(stored->GetDeviceToken(), deviceId, userId, id, clientId)) {
    status = kPrincipalDaoBadDeviceToken;
    RuvodiLog(component, kLogError, "", "%s failed in parsing device token", "GetUserPrincipal");
    return nullptr;
  }
  // Four of the six arguments are strings, so two of them swapped would still compile: keep the
  // order creator id, timestamps, user id, encrypted identifier, device token.
  return std::make_unique<UserPrincipalEntity>(
      stored->GetCreatorId(), stored->GetCreationTimestamp(), stored->GetModificationTimestamp(),
      userId, stored->GetIdentifierForDOVInteraction(), stored->GetDeviceToken());
}

int UserPrincipalDao::SaveUserPrincipal(const std::string& /*groupId*/, const std::string& creatorId,
                                        const std::string& deviceToken,
                                        const std::string& encryptedIdentifier) {
  // A reading of 0 would make the record read back as incomplete.
  auto creation = static_cast<uint64_t>(GetCurrentTimeMillis(1));
  // Each save writes both timestamps anew, also when an existing principal is only sealed again,
  // so the creation time is that of the last save.
  auto modification = static_cast<uint64_t>(GetCurrentTimeMillis(1));
  UserPrincipalStoredEntity stored(creatorId, creation, modification, deviceToken, encryptedIdentifier);
  std::string text;
  stored.Serialize(text);  // on failure the empty text is refused by the storage
  std::string item;
  RuvodiStringUtils::ConvertStringToNativeString(text, item);
  int storageStatus = storage_->Manager().SaveUserProfile(item);
  if (storageStatus == 0) return kPrincipalDaoSuccess;
  RuvodiLog(component_.c_str(), kLogError, "", "%s failed in SaveUserProfile, status: %d",
            "SaveUserPrincipal", storageStatus);
  // Only storage status 9 is told apart here; any other failure, 8 included, becomes
  // kPrincipalDaoWriteFailed.
  return storageStatus == kUserPrincipalDaoDenied ? kPrincipalDaoWriteDenied : kPrincipalDaoWriteFailed;
}

int UserPrincipalDao::DeleteUserPrincipal(std::string /*groupId*/, std::string /*creatorId*/) {
  int storageStatus = storage_->Manager().RemoveUserProfile();
  if (storageStatus == 0) return kPrincipalDaoSuccess;
  RuvodiLog(component_.c_str(), kLogError, "", "%s failed in RemoveUserProfile, status: %d",
            "DeleteUserPrincipal", storageStatus);
  return storageStatus == kUserPrincipalDaoDenied ? kPrincipalDaoWriteDenied : kPrincipalDaoWriteFailed;
}

// Passes the storage status on untranslated, so 8 means "no key" here, not
// kPrincipalDaoReadDenied. GetPrincipalEncryptionKey relies on that 8 to decide whether it may
// make a key.
int UserPrincipalDao::GetSealKey(std::string& key) { return storage_->Manager().GetPrincipalSealKey(key); }

int UserPrincipalDao::SaveSealKey(const std::string& key) {
  return storage_->Manager().SavePrincipalSealKey(key);
}

}  // namespace zaruz::ruvodi::internal
