/*
 * Stores and reads the signed-in user's principal and profile info, encrypting on the way in and
 * decrypting on the way out. The two form a chain: the stored sealing key opens the principal's
 * identifier, and that identifier opens the profile info, so the profile cannot be read without
 * the principal. GetPrincipal is the common entry for reading, used by GetProfileInfo and
 * RemovePrincipal too, and it moves records from the device identifier to the stored key as it
 * meets them. Saving and removing a principal also notify the helper application, after the
 * storage call has succeeded.
 */
#include "client/identity/UserPrincipalManager.h"

#include <mutex>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DeviceIdentifier.h"
#include "client/platform/EncodingUtils.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "platform/MessageAuthentication.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kUserPrincipalManagerComponent[] = "UserPrincipalManager";
constexpr int kSealKeyNotFound = 8;
constexpr size_t kSealKeyBytes = 32;

// Serialises the first making of the sealing key in this process, so that two
// first savers seal under one key.
std::mutex& sealKeyMutex() {
  // Allocated once and never freed, so a thread still running while the process exits can lock it.
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Base64 of the text encrypted under the key; false when encryption failed
// (an empty key among others).
bool UserPrincipalManagerSeal(const std::string& plain, const std::string& key, std::string& sealed) {
  // The cipher is raw bytes; Base64 makes it text that fits in a JSON string. On failure sealed is
  // left as it was.
  std::string cipher;
  if (OSUtils::EncryptData(plain, key, cipher) != 0) return false;
  sealed = EncodingUtils().Base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                                        static_cast<int32_t>(cipher.size()));
  return true;
}

bool UserPrincipalManagerOpen(const std::string& sealed, const std::string& key, std::string& plain) {
  return OSUtils::DecryptData(EncodingUtils().Base64Decode(sealed), key, plain) == 0;
}

}  // namespace

std::string PrincipalMgrStatusText(int status) {
  return "PrincipalMgrOperationStatus:" + std::to_string(status);
}

// One lock covers the read, the making, the save and the read back, so a second thread finds the
// first one's key instead of writing its own over it. Calls without create take the lock too and
// wait while a key is being made. The mutex is not recursive: never call this with it held.
std::string GetPrincipalEncryptionKey(UserPrincipalDao& dao, bool create) {
  std::lock_guard<std::mutex> lock(sealKeyMutex());
  std::string key;
  int status = dao.GetSealKey(key);
  if (status == 0) return key;
  // Only a key that is not there is made: one the storage would not give
  // (a locked keyring, a refusal) still seals what is stored.
  if (!create || status != kSealKeyNotFound) return {};
  // The constant counts bytes, and each byte gives two hex digits, hence a key text of 64
  // characters.
  std::string fresh = zzplatform::RandomHex(kSealKeyBytes);
  if (fresh.empty() || dao.SaveSealKey(fresh) != 0) return {};
  // Read back: another process that made its key at the same moment may have
  // been the last to write, and its key is the one that stays.
  key.clear();
  if (dao.GetSealKey(key) != 0) return {};
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Made the key that seals the stored identifier");
  return key;
}

// GetPrincipal uses this key for opening only; whatever is sealed from now on takes the stored
// key.
std::string GetLegacyPrincipalEncryptionKey() {
  bool vdi = RuvodiLibFactory::GetInstance()->IsVDIEnvironment();
  std::string key;
  if (GetDeviceIdentifier(vdi ? 2 : 0, key) != 0) return {};
  return key;
}

// Three kinds of unusable record (3, 4 and 5) share one manager status, so callers cannot tell
// them apart. The default covers kPrincipalDaoReadFailed and any number not listed, so a new store
// status reads as a failed read until it gets a case.
int TranslatePrincipalDaoStatus(int daoStatus) {
  switch (daoStatus) {
    case kPrincipalDaoSuccess: return kPrincipalMgrSuccess;
    case kPrincipalDaoWriteFailed: return kPrincipalMgrWriteFailed;
    case kPrincipalDaoParseFailed:
    case kPrincipalDaoBadDeviceToken:
    case kPrincipalDaoIncomplete: return kPrincipalMgrUnusable;
    case kPrincipalDaoWriteDenied: return kPrincipalMgrWriteDenied;
    case kPrincipalDaoReadDenied: return kPrincipalMgrReadDenied;
    case kPrincipalDaoNotFound: return kPrincipalMgrNotFound;
    default: return kPrincipalMgrReadFailed;
  }
}

std::unique_ptr<UserPrincipalEntity> UserPrincipalManager::GetPrincipal(int& status) {
  status = kPrincipalMgrSuccess;
  int daoStatus = kPrincipalDaoSuccess;
  std::unique_ptr<UserPrincipalEntity> entity =
      impl_->PrincipalDao().GetUserPrincipal(impl_->GroupId(), daoStatus);
  if (!entity) {
    // Null must not come with success, since callers such as GetProfileInfo check only the status
    // before using the pointer.
    status = daoStatus == kPrincipalDaoSuccess ? kPrincipalMgrReadFailed
                                               : TranslatePrincipalDaoStatus(daoStatus);
    return nullptr;
  }
  // An identifier that no longer decrypts (its key is gone) reads as empty:
  // the caller then makes a new one.
  std::string identifier;
  // A reference into the entity; it stays valid because only the decrypted identifier, another
  // member, is set below.
  const std::string& sealed = entity->GetEncryptedIdentifier();
  // Asks without create: a key made now could not open a record that already exists.
  std::string key = GetPrincipalEncryptionKey(impl_->PrincipalDao(), false);
  // The stored key is tried first, and the device identifier is derived only if that key is
  // missing or does not open the record. An old record with no stored key gives an empty key here,
  // opens with the second call and is sealed again; the next read then succeeds with the first
  // call.
  if ((key.empty() || !UserPrincipalManagerOpen(sealed, key, identifier)) &&
      UserPrincipalManagerOpen(sealed, GetLegacyPrincipalEncryptionKey(), identifier)) {
    // Sealed under the device identifier, which anyone on the machine can
    // derive: sealed again under the stored key, once.
    ResealIdentifier(*entity, identifier);
  }
  // Status stays kPrincipalMgrSuccess even if neither key opened the identifier: the device token
  // and user id are still usable.
  entity->SetIdentifierForDOVInteraction(identifier);
  return entity;
}

// A failure here is logged and goes no further: GetPrincipal still returns the identifier it has
// decrypted, and a record left under the device identifier gets another try at the next read.
void UserPrincipalManager::ResealIdentifier(const UserPrincipalEntity& entity, const std::string& identifier) {
  std::string key = GetPrincipalEncryptionKey(impl_->PrincipalDao(), true);
  std::string resealed;
  // The order matters: the save is reached only with a key and a finished seal, so a failure
  // before it leaves the stored record as it is. The creator id comes from the record, not from
  // this manager, so sealing again does not change whose record it is.
  if (key.empty() || !UserPrincipalManagerSeal(identifier, key, resealed) ||
      impl_->PrincipalDao().SaveUserPrincipal(impl_->GroupId(), entity.GetCreatorId(),
                                              entity.GetDeviceToken(), resealed) != kPrincipalDaoSuccess) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "",
              "Failed to seal the stored identifier under the stored key");
    return;
  }
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Sealed the stored identifier under the stored key");
}

int UserPrincipalManager::SavePrincipal(const std::string& deviceToken, const std::string& identifier) {
  // The same value is sealed into the record and sent in the notice, so the choice is made once,
  // here.
  std::string saved = identifier.empty()
                          ? RuvodiLibFactory::GetInstance()->GetIdentifierForDOVInteraction(true)
                          : identifier;
  std::string sealed;
  UserPrincipalManagerSeal(saved, GetPrincipalEncryptionKey(impl_->PrincipalDao(), true), sealed);
  int daoStatus = impl_->PrincipalDao().SaveUserPrincipal(impl_->GroupId(), impl_->CreatorId(),
                                                          deviceToken, sealed);
  // Returning here keeps the helper application from hearing of a token that was not stored.
  if (daoStatus != kPrincipalDaoSuccess) return TranslatePrincipalDaoStatus(daoStatus);
  // The helper is told the identifier that was stored with the token, so
  // that its token fetch names the device the token belongs to.
  std::string userProfile;
  impl_->Notices().UpdateIdentity(deviceToken, saved, userProfile);
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Successfully saved principal");
  return kPrincipalMgrSuccess;
}

// The principal goes first and is not rolled back: kPrincipalMgrProfileInfoFailed from here means
// the principal is already stored and its notice sent, and only the profile is missing.
int UserPrincipalManager::SavePrincipalAndProfile(const std::string& deviceToken,
                                                  const std::string& profileInfo,
                                                  const std::string& identifier) {
  int status = SavePrincipal(deviceToken, identifier);
  if (status == kPrincipalMgrSuccess) return SaveProfileInfo(profileInfo, identifier);
  RuvodiLog("UserPrincipalManager SaveUserPrincipalAndProfile", kLogError, "",
            "Failed to save principal in SavePrincipalAndProfile");
  return status;
}

// The key has to be the identifier stored with the principal, in its decrypted form.
// GetProfileInfo opens the profile with the identifier GetPrincipal returns, and deletes a profile
// that does not open with it.
int UserPrincipalManager::SaveProfileInfo(const std::string& profileInfo, const std::string& key) {
  if (profileInfo.empty() || key.empty()) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Profile or Key is Empty");
    return kPrincipalMgrProfileInfoFailed;
  }
  std::string sealed;
  if (!UserPrincipalManagerSeal(profileInfo, key, sealed)) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Failed to Encrypt the Zaruz Profile Info");
    return kPrincipalMgrProfileInfoFailed;
  }
  if (impl_->ProfileDao().SaveUserProfileInfo(sealed) != 0) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Failed to save Zaruz Profile Info");
    return kPrincipalMgrProfileInfoFailed;
  }
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Successfully saved Zaruz Profile Info");
  return kPrincipalMgrSuccess;
}

// Reads the sealed profile first, so when there is none the principal is not touched. The output
// is written only after decryption has succeeded; on failure the caller's string is unchanged.
int UserPrincipalManager::GetProfileInfo(std::string& profileInfo) {
  std::string sealed;
  if (impl_->ProfileDao().GetUserProfileInfo(sealed) != 0) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Failed to Fetch Zaruz Profile Info");
    return kPrincipalMgrProfileInfoFailed;
  }
  int status = kPrincipalMgrSuccess;
  std::unique_ptr<UserPrincipalEntity> principal = GetPrincipal(status);
  if (status != kPrincipalMgrSuccess) {
    // The result is not needed: RemoveProfileInfo logs its own failure, and this method returns
    // the same status either way.
    RemoveProfileInfo();
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "",
              "Retrieval of Zaruz User Info Failed while trying to fetch Zaruz Profile Info. "
              "Deleting the Zaruz Profile Info");
    return kPrincipalMgrProfileInfoFailed;
  }
  std::string plain;
  // The principal is not null here, because GetPrincipal pairs null with a failure status.
  if (!UserPrincipalManagerOpen(sealed, principal->GetIdentifierForDOVInteraction(), plain)) {
    RemoveProfileInfo();
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Decryption failed for Zaruz Profile Info. Deleting the Zaruz Profile Info");
    return kPrincipalMgrProfileInfoFailed;
  }
  profileInfo = plain;
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Successfully fetched Zaruz Profile Info");
  return kPrincipalMgrSuccess;
}

int UserPrincipalManager::RemoveProfileInfo() {
  if (impl_->ProfileDao().RemoveUserProfileInfo() != 0) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Failed to remove Zaruz Profile Info");
    return kPrincipalMgrProfileInfoFailed;
  }
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Successfully removed Zaruz Profile Info");
  return kPrincipalMgrSuccess;
}

int UserPrincipalManager::RemovePrincipal() {
  int readStatus = kPrincipalMgrSuccess;
  // Read before the delete because the user id for the sign-out notice comes out of the stored
  // device token. A principal that cannot be read is still deleted, but then no notice is sent.
  std::unique_ptr<UserPrincipalEntity> principal = GetPrincipal(readStatus);
  int daoStatus = impl_->PrincipalDao().DeleteUserPrincipal(impl_->GroupId(), impl_->CreatorId());
  if (daoStatus != kPrincipalDaoSuccess) {
    RuvodiLog(kUserPrincipalManagerComponent, kLogError, "", "Failed to remove principal");
    return TranslatePrincipalDaoStatus(daoStatus);
  }
  if (readStatus == kPrincipalMgrSuccess && principal) impl_->Notices().Signout(principal->GetUserId());
  RuvodiLog(kUserPrincipalManagerComponent, kLogInfo, "", "Successfully removed principal");
  return kPrincipalMgrSuccess;
}

}  // namespace zaruz::ruvodi::internal
