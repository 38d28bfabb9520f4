/*
 * Saves, reads and deletes secrets as keychain items, or hands the call to the helper's storage
 * commands when the routing marker is accepted. The public methods pick a domain and a log name,
 * the Routed methods pick the route, the next layer checks arguments and looks after the
 * attributes item, and the Impl methods each work on one keychain item. Saves and deletes find
 * their item through the same look-up as reads, so the unlock retry and its once-per-object flag
 * are shared by all three. Keychain codes from item calls become storage statuses in one mapping
 * function, and some callers branch on the result.
 */
#include "client/platform/DataStorage.h"

#include <new>

#include "client/controller/RuvodiIngestCalls.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/DataStorageDataValidator.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/LogCall.h"
#include "client/platform/OSUtils.h"
#include "client/platform/RuvodiUCommands.h"
#include "client/platform/RuvodiUPaths.h"
#include "platform/FolderMap.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kDataStorageTag[] = "DataStorage";
// Joined to an item's key, it adds 13 bytes, and the joined key has to fit the key limit as well.
constexpr char kAttributesKeySuffix[] = "{|}ATTRIBUTES";
constexpr char kAccessDescription[] = "Ruvodi sign-in and account item";
// Appended to the support folder as plain text, so that folder's path has to end with a separator.
constexpr char kRoutingMarker[] = "DeploymentConfigs/KeychainRouteToRuvodiU.CONFIG";
// A refusal that came back this fast was no prompt the user answered.
constexpr int64_t kUnlockRetryWindowMs = 500;

// Operation kinds of the item reports.
constexpr int kReportCreate = 1;
constexpr int kReportFind = 2;
constexpr int kReportModify = 3;
constexpr int kReportDelete = 4;

// Drops successes itself, so call sites can pass every result without a test. A look-up that finds
// nothing is a non-zero result and is reported too, which happens on the first save of a new key.
void reportItemCall(const std::string& key, int operation, int32_t osStatus) {
  if (osStatus != 0) AddStorageItemIngestEvent(key, operation, std::to_string(osStatus));
}

using Validator = DataStorageDataValidator;

}  // namespace

// Without a support folder there is nowhere to look for the marker, and the answer is false: the
// keychain is used.
bool IsKeychainRoutedToRuvodiU() {
  std::string support;
  if (OSUtils::GetLocalSupportFolder(support) != 0) return false;
  std::string marker = support + kRoutingMarker;
  if (!OSUtils::FileExists(marker)) return false;
  // Tested after existence, so an absent marker returns quietly and only one that is present but
  // fails the check is logged.
  if (!IsTrustedBelowSupportFolder(support, kRoutingMarker)) {
    RuvodiLog(kDataStorageTag, kLogError, "",
              "%s: Ignoring %s: it or a folder above it is a link or could be changed by others",
              "IsKeychainRoutedToRuvodiU", marker.c_str());
    return false;
  }
  return true;
}

DataStorage::DataStorage(std::shared_ptr<IKeychainApi> keychain) : keychain_(std::move(keychain)) {}

// The route is chosen for this call alone. If the marker appears or goes between a save and a
// later read, the two work on different stores. The operation name is used only in the log.
int DataStorage::RoutedSave(const char* operation, int domain, const std::string& resourceName,
                            const std::string& key, const std::string& data,
                            const QueryPairs* attributes) {
  if (IsKeychainRoutedToRuvodiU()) {
    RuvodiLog(kDataStorageTag, kLogInfo, "", "%s: Routed to RuvodiU", operation);
    return RuvodiLibFactory::GetRuvodiUCommands()->RuvodiUSaveToStorage(resourceName, key, data);
  }
  return SaveToStorage(domain, resourceName, key, data, attributes);
}

int DataStorage::RoutedGet(const char* operation, int domain, const std::string& resourceName,
                           const std::string& key, std::string& data, QueryPairs* attributes) {
  if (IsKeychainRoutedToRuvodiU()) {
    RuvodiLog(kDataStorageTag, kLogInfo, "", "%s: Routed to RuvodiU", operation);
    // The caller's attributes list is not passed on here, so it comes back exactly as it was
    // given.
    return RuvodiLibFactory::GetRuvodiUCommands()->RuvodiUGetItemFromStorage(resourceName, key, data);
  }
  return GetItemFromStorage(domain, resourceName, key, data, attributes, nullptr);
}

int DataStorage::RoutedDelete(const char* operation, int domain, const std::string& resourceName,
                              const std::string& key) {
  if (IsKeychainRoutedToRuvodiU()) {
    RuvodiLog(kDataStorageTag, kLogInfo, "", "%s: Routed to RuvodiU", operation);
    return RuvodiLibFactory::GetRuvodiUCommands()->RuvodiUDeleteItemFromStorage(resourceName, key);
  }
  return DeleteItemFromStorage(domain, resourceName, key);
}

int DataStorage::SaveToUserStorage(const std::string& resourceName, const std::string& key,
                                   const std::string& data, const QueryPairs* attributes) {
  return RoutedSave("SaveToUserStorage", kStorageDomainUser, resourceName, key, data, attributes);
}

int DataStorage::GetFromUserStorage(const std::string& resourceName, const std::string& key,
                                    std::string& data, QueryPairs* attributes) {
  return RoutedGet("GetFromUserStorage", kStorageDomainUser, resourceName, key, data, attributes);
}

int DataStorage::DeleteFromUserStorage(const std::string& resourceName, const std::string& key) {
  return RoutedDelete("DeleteFromUserStorage", kStorageDomainUser, resourceName, key);
}

int DataStorage::SaveToDeviceStorage(const std::string& resourceName, const std::string& key,
                                     const std::string& data, const QueryPairs* attributes) {
  return RoutedSave("SaveToDeviceStorage", kStorageDomainSystem, resourceName, key, data, attributes);
}

int DataStorage::GetFromDeviceStorage(const std::string& resourceName, const std::string& key,
                                      std::string& data, QueryPairs* attributes) {
  return RoutedGet("GetFromDeviceStorage", kStorageDomainSystem, resourceName, key, data, attributes);
}

int DataStorage::DeleteFromDeviceStorage(const std::string& resourceName, const std::string& key) {
  return RoutedDelete("DeleteFromDeviceStorage", kStorageDomainSystem, resourceName, key);
}

// Uses the same domain as the user store, so a given resource name and key mean the same item
// through either set of methods.
int DataStorage::SaveToVDIStorage(const std::string& resourceName, const std::string& key,
                                  const std::string& data, const QueryPairs* attributes) {
  return RoutedSave("SaveToVDIStorage", kStorageDomainUser, resourceName, key, data, attributes);
}

int DataStorage::GetFromVDIStorage(const std::string& resourceName, const std::string& key,
                                   std::string& data, QueryPairs* attributes) {
  return RoutedGet("GetFromVDIStorage", kStorageDomainUser, resourceName, key, data, attributes);
}

int DataStorage::DeleteFromVDIStorage(const std::string& resourceName, const std::string& key) {
  return RoutedDelete("DeleteFromVDIStorage", kStorageDomainUser, resourceName, key);
}

// Writes the data item first and the attributes item second, and deletes the first again if the
// second cannot be written. When the save was an update, this removes the item altogether; the
// earlier value does not come back.
int DataStorage::SaveToStorage(int domain, const std::string& resourceName, const std::string& key,
                               const std::string& data, const QueryPairs* attributes) {
  if (!Validator::ValidateDataKey(key) || !Validator::ValidateDataResourceName(resourceName) ||
      !Validator::ValidateAttributes(attributes) || !Validator::ValidateKeychainDataLength(data)) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s: Invalid Storage Param", "SaveToStorage");
    return kStorageInvalidParameter;
  }
  int status = SaveToStorageImpl(domain, resourceName, key, data, false);
  // A null list ends the save here. A list that is empty but not null goes on and still writes an
  // attributes item.
  if (status != kStorageSuccess || !attributes) return status;

  std::string attributesKey = key + kAttributesKeySuffix;
  // A key can pass the first check and fail this one: with kMaxKeyBytes - 12 bytes it is valid
  // alone, but the 13-byte suffix makes it one byte too long. The data item is already written by
  // then, so it has to be deleted before returning.
  if (!Validator::ValidateDataKey(attributesKey)) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s: Invalid Storage Data", "SaveToStorage");
    DeleteItemFromStorage(domain, resourceName, key);
    return kStorageInvalidParameter;
  }
  std::string text;
  RuvodiStringUtils::BuildQueryString(attributes, text);
  status = SaveToStorageImpl(domain, resourceName, attributesKey, text, false);
  if (status != kStorageSuccess) {
    // No item without the attributes it was saved with.
    DeleteItemFromStorage(domain, resourceName, key);
    return status;
  }
  return kStorageSuccess;
}

// Looks the item up to choose between update and create. The retried flag is true only in the
// second pass after a delete, which limits delete-and-write to one repeat.
int DataStorage::SaveToStorageImpl(int domain, const std::string& resourceName,
                                   const std::string& key, const std::string& data, bool retried) {
  const char* const op = "SaveToStorageImpl";
  if (resourceName.empty() || key.empty()) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s: Error invalid storage parameter", op);
    return kStorageInvalidParameter;
  }
  std::unique_ptr<IKeychainApi::Item> item;
  std::string discarded;
  // Only the item handle matters here; the value read is thrown away. Passing null for the
  // attributes avoids a second look-up.
  int found = GetItemFromStorage(domain, resourceName, key, discarded, nullptr, &item);
  IKeychainApi::ItemAttributes itemAttributes;
  itemAttributes.account = key;
  itemAttributes.service = resourceName;

  // Keeps the raw keychain code, so that both branches share the mapping and the log line at the
  // end.
  int32_t failure = kKeychainSuccess;
  // Everything else goes to the create branch, not just "not found": a look-up that was denied
  // also ends in an attempt to create.
  if (found == kStorageSuccess && item) {
    int32_t rc = keychain_->ItemModifyAttributesAndData(*item, itemAttributes, data);
    reportItemCall(key, kReportModify, rc);
    if (rc == kKeychainSuccess) {
      // The new data is already in the item at this point, so a failure returns an error without
      // putting the old value back.
      int acl = PopulateACLForKeychainItem(*item);
      if (acl != 0) {
        RuvodiLog(kDataStorageTag, kLogError, "",
                  "%s Error: Failed in populating ACL for storage item with return val: %d", op, acl);
        RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in writing to storage with return val: %d",
                  op, acl);
        return acl;
      }
      RuvodiLog(kDataStorageTag, kLogInfo, "", "%s: New note created", op);
      return kStorageSuccess;
    }
    failure = rc;
    // On the second pass a duplicate is not retried; it falls through to the mapping below and is
    // returned as an error.
    if (rc == kKeychainDuplicateItem && retried) {
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Got error %d again, returning error.", op, rc);
    } else if (rc == kKeychainDuplicateItem) {
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Got error %d, trying delete and write.", op, rc);
      // The delete below looks the item up for itself, so this handle is let go first.
      item.reset();
      // Calls the Impl version on purpose of scope: it removes this one item and leaves the
      // attributes item, which SaveToStorage rewrites afterwards if the caller gave a list.
      if (DeleteItemFromStorageImpl(domain, resourceName, key) == kStorageSuccess)
        return SaveToStorageImpl(domain, resourceName, key, data, true);
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Failed to delete data to try delete and write.", op);
    }
  } else {
    std::unique_ptr<IKeychainApi::Access> access;
    // The access rules are needed by ItemCreate and are built before the keychain is opened, so a
    // failure here leaves nothing written.
    if (CreateAccess(&access) != 0) {
      RuvodiLog(kDataStorageTag, kLogError, "",
                "%s Error: Failed in populating ACL for storage item with return val: %d", op, 1);
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in writing to storage with return val: %d",
                op, 1);
      return kStorageGenericError;
    }
    std::unique_ptr<IKeychainApi::Keychain> keychain;
    int handle = GetKeychainHandle(domain, &keychain);
    if (handle != kStorageSuccess) {
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed to Get Keychain handle with return val: %d",
                op, handle);
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in writing to storage with return val: %d",
                op, handle);
      return handle;
    }
    int32_t rc = keychain_->ItemCreate(*keychain, itemAttributes, data, *access);
    reportItemCall(key, kReportCreate, rc);
    if (rc == kKeychainSuccess) {
      RuvodiLog(kDataStorageTag, kLogInfo, "", "%s: New note created", op);
      return kStorageSuccess;
    }
    failure = rc;
  }
  int status = MapOSErrorToSecureStorageError(failure);
  RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in writing to storage with return val: %d", op,
            failure);
  return status;
}

// Adds argument checks and the attributes to a plain look-up. Both item and attributes may be null
// when the caller has no use for them.
int DataStorage::GetItemFromStorage(int domain, const std::string& resourceName, const std::string& key,
                                    std::string& data, QueryPairs* attributes,
                                    std::unique_ptr<IKeychainApi::Item>* item) {
  if (!Validator::ValidateDataResourceName(resourceName) || !Validator::ValidateDataKey(key)) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s: Error invalid storage parameter", "GetItemFromStorage");
    return kStorageInvalidParameter;
  }
  std::unique_ptr<IKeychainApi::Item> found;
  int status = GetItemFromStorageImpl(domain, resourceName, key, data, &found);
  if (status == kStorageSuccess && attributes) {
    // A missing or unreadable attributes item leaves the list as it was.
    std::string text;
    if (GetItemFromStorageImpl(domain, resourceName, key + kAttributesKeySuffix, text, nullptr) ==
        kStorageSuccess)
      RuvodiStringUtils::ParseQueryString(text, attributes);
  }
  // Assigned whatever the status is, so a caller has to test the status as well as the handle, as
  // SaveToStorageImpl does.
  if (item) *item = std::move(found);
  return status;
}

// Makes one look-up and, after a quick refusal, calls itself once more following a lock and
// unlock. The result goes into a local string first, so a failed look-up leaves the caller's data
// unchanged.
int DataStorage::GetItemFromStorageImpl(int domain, const std::string& resourceName,
                                        const std::string& key, std::string& data,
                                        std::unique_ptr<IKeychainApi::Item>* item) {
  const char* const op = "GetItemFromStorageImpl";
  std::unique_ptr<IKeychainApi::Keychain> keychain;
  int status = GetKeychainHandle(domain, &keychain);
  if (status != kStorageSuccess) return status;

  const LibraryClock& clock = LibraryClock::Current();
  // Started after GetKeychainHandle, so time spent on an unlock prompt there does not count
  // towards the retry window. A monotonic clock keeps changes of the system time out of the
  // measurement.
  int64_t before = clock.MonotonicMillis();
  std::string found;
  std::unique_ptr<IKeychainApi::Item> foundItem;
  int32_t rc = keychain_->FindGenericPassword(*keychain, resourceName, key, &found, &foundItem);
  reportItemCall(key, kReportFind, rc);
  int64_t elapsed = clock.MonotonicMillis() - before;

  if (rc == kKeychainSuccess) {
    if (item) *item = std::move(foundItem);
    // An empty stored value is still a success, but data then keeps what it held before, so a
    // caller that must notice this has to pass in an empty string.
    if (!found.empty()) {
      try {
        data.assign(found);
      } catch (const std::bad_alloc&) {
        RuvodiLog(kDataStorageTag, kLogError, "", "%s: Exception thrown becuase of insufficient memory", op);
        return kStorageInsufficientMemory;
      }
    }
    return kStorageSuccess;
  }
  status = MapOSErrorToSecureStorageError(rc);
  // Only access denied can lead to a retry. Once the object has used its retry, later refusals are
  // returned at once.
  if (status != kStorageAccessDenied || unlockRetried_.load()) return status;
  // The limit itself counts as slow: a refusal after 120 ms is retried, one after 500 ms is
  // returned as denied.
  if (elapsed >= kUnlockRetryWindowMs) {
    RuvodiLog(kDataStorageTag, kLogError, "",
              "%s: Not trying to unlock keychain again since the time difference is %lld", op,
              static_cast<long long>(elapsed));
    return kStorageAccessDenied;
  }
  // Set before the unlock and the nested call. If it were set later, a keychain that keeps
  // refusing quickly would make this method call itself again and again. It also means that a
  // later look-up by the same object, such as the one for the attributes item, gets no retry.
  unlockRetried_ = true;
  RuvodiLog(kDataStorageTag, kLogError, "",
            "%s: Trying to unlock keychain again since the time difference is %lld", op,
            static_cast<long long>(elapsed));
  // TryUnlockAgain and the nested call each open the keychain for themselves, so this handle is
  // released first.
  keychain.reset();
  if (TryUnlockAgain(domain)) return GetItemFromStorageImpl(domain, resourceName, key, data, item);
  return kStorageAccessDenied;
}

// Opens the default keychain of the domain and asks for it to be unlocked. The caller's pointer is
// set only on success.
int DataStorage::GetKeychainHandle(int domain, std::unique_ptr<IKeychainApi::Keychain>* keychain) {
  KeychainPreferenceDomain preference =
      domain == kStorageDomainUser ? KeychainPreferenceDomain::kUser : KeychainPreferenceDomain::kSystem;
  std::unique_ptr<IKeychainApi::Keychain> opened;
  int32_t rc = keychain_->CopyDomainDefault(preference, &opened);
  // Success without a handle is turned into a failure, because the handle is dereferenced below.
  if (rc == kKeychainSuccess && !opened) rc = kKeychainInternalFailure;
  if (rc != kKeychainSuccess) {
    AddStorageErrorIngestEvent(5, std::to_string(rc));
    RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in SecKeychainCopyDomainDefault with return val: %d",
              "GetKeychainHandle", rc);
    // Every failure to open becomes access denied; the raw code survives only in the report and
    // the log. GetItemFromStorageImpl returns this status directly, so it does not start the
    // unlock retry.
    return kStorageAccessDenied;
  }
  // A locked keychain asks the user here; a refusal shows in the next call.
  keychain_->Unlock(*opened);
  // Any domain other than the user's was opened as the system one above. An unknown value is
  // turned away here, before the handle reaches the caller.
  if (domain != kStorageDomainUser && domain != kStorageDomainSystem) return kStorageGenericError;
  *keychain = std::move(opened);
  return kStorageSuccess;
}

// True means that the keychain accepted the unlock, not that the item can now be read; the caller
// has to repeat its look-up to learn that.
bool DataStorage::TryUnlockAgain(int domain) {
  const char* const op = "TryUnlockAgain";
  RuvodiLog(kDataStorageTag, kLogInfo, "", "%s Trying to unlock the keychain again", op);
  std::unique_ptr<IKeychainApi::Keychain> keychain;
  int status = GetKeychainHandle(domain, &keychain);
  if (status != kStorageSuccess) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s Unable to get keychain handle, got error %d", op, status);
    return false;
  }
  // GetKeychainHandle has already asked for an unlock, so the keychain is locked first to make the
  // next unlock start afresh. The result of the lock is only logged; the unlock alone decides the
  // outcome.
  int32_t locked = keychain_->Lock(*keychain);
  RuvodiLog(kDataStorageTag, kLogInfo, "", "%s Got keychain lock status as %d", op, locked);
  int32_t unlocked = keychain_->Unlock(*keychain);
  if (unlocked != kKeychainSuccess) {
    AddStorageErrorIngestEvent(6, std::to_string(unlocked));
    RuvodiLog(kDataStorageTag, kLogError, "", "%s Keychain unlock failed with status %d", op, unlocked);
    return false;
  }
  RuvodiLog(kDataStorageTag, kLogInfo, "", "%s Got keychain unlock status as %d", op, unlocked);
  return true;
}

// Returns the result for the item itself. The result of deleting the attributes item is ignored,
// since many items have none.
int DataStorage::DeleteItemFromStorage(int domain, const std::string& resourceName,
                                       const std::string& key) {
  if (!Validator::ValidateDataResourceName(resourceName) || !Validator::ValidateDataKey(key)) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s: Invalid Storage Param", "DeleteItemFromStorage");
    return kStorageInvalidParameter;
  }
  int status = DeleteItemFromStorageImpl(domain, resourceName, key);
  // Any other failure, such as access denied, stops here, so an item that could not be deleted
  // keeps its attributes.
  if (status != kStorageSuccess && status != kStorageDataNotFound) return status;
  // Also when the item is missing: a stray attributes item goes too.
  DeleteItemFromStorageImpl(domain, resourceName, key + kAttributesKeySuffix);
  return status;
}

int DataStorage::DeleteItemFromStorageImpl(int domain, const std::string& resourceName,
                                           const std::string& key) {
  const char* const op = "DeleteItemFromStorageImpl";
  std::unique_ptr<IKeychainApi::Item> item;
  std::string discarded;
  // This look-up checks the key again, so an attributes key that is over the limit is refused
  // here. SaveToStorage refuses the same keys, so it leaves no attributes item under one.
  int status = GetItemFromStorage(domain, resourceName, key, discarded, nullptr, &item);
  if (status == kStorageDataNotFound) {
    // Not in the store chosen now; another store of the keychain may still
    // hold it, and must not give it back.
    std::unique_ptr<IKeychainApi::Keychain> keychain;
    // A failure to open the keychain is passed over: the caller gets "not found" either way.
    if (GetKeychainHandle(domain, &keychain) == kStorageSuccess) {
      keychain_->ForgetItem(*keychain, resourceName, key);
    }
  }
  if (status != kStorageSuccess) return status;
  if (!item) return kStorageSuccess;
  int32_t rc = keychain_->ItemDelete(*item);
  reportItemCall(key, kReportDelete, rc);
  if (rc != kKeychainSuccess) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s: Got an error while deleting item from keychain %d", op, rc);
    return MapOSErrorToSecureStorageError(rc);
  }
  RuvodiLog(kDataStorageTag, kLogInfo, "", "%s: Resource successfully deleted", op);
  return kStorageSuccess;
}

// A path that cannot be found is left out without an error, so the list holds two, one or no
// entries, with this program ahead of the helper.
std::vector<std::string> DataStorage::TrustedApplications() {
  std::vector<std::string> applications;
  std::string self;
  if (zzplatform::FolderMap::RunningProgram(&self) == 0) applications.push_back(self);
  std::string helper;
  if (FindRuvodiUHelperPath(helper) == 0) applications.push_back(helper);
  return applications;
}

// Returns 0 or 1, not a storage status. The caller receives the access object only after all its
// rules were set, so no item is created with half-filled rules.
int DataStorage::CreateAccess(std::unique_ptr<IKeychainApi::Access>* access) {
  std::unique_ptr<IKeychainApi::Access> created;
  int32_t rc = keychain_->AccessCreate(kAccessDescription, &created);
  if (rc == kKeychainSuccess && !created) rc = kKeychainInternalFailure;
  if (rc != kKeychainSuccess) {
    RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in SecAccessCreate with return val: %d",
              "CreateAccess", rc);
    AddStorageErrorIngestEvent(1, std::to_string(rc));
    return 1;
  }
  if (PopulateACLForAccess(*created) != 0) return 1;
  *access = std::move(created);
  return 0;
}

// Puts the trusted applications into each rule of the access object. A rule that fails does not
// stop the loop: the others are still updated, and the result is 1 if at least one failed. An
// empty rule list gives 0.
int DataStorage::PopulateACLForAccess(IKeychainApi::Access& access) {
  std::vector<std::unique_ptr<IKeychainApi::AclEntry>> entries;
  int32_t rc = keychain_->AccessCopyACLList(access, &entries);
  if (rc != kKeychainSuccess) {
    AddStorageIngestEventForSubtype(5, std::to_string(rc), 64);
    RuvodiLog(kDataStorageTag, kLogError, "", "%s Error %d : Failed in SecAccessCopyMatchingACLList",
              "PopulateACLForAccess", rc);
    return 1;
  }
  int result = 0;
  std::vector<std::string> trusted;
  // The application paths are looked up at the first readable rule and then reused, so the search
  // for the helper runs at most once per call.
  bool trustedKnown = false;
  for (const auto& entry : entries) {
    if (!entry) continue;
    IKeychainApi::AclContents contents;
    int32_t copied = keychain_->ACLCopyContents(*entry, &contents);
    if (copied != kKeychainSuccess) {
      AddStorageIngestEventForSubtype(2, std::to_string(copied), 62);
      RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: %d Failed in SecACLCopyContents",
                "PopulateACLForAccess", copied);
      result = 1;
      continue;
    }
    if (!trustedKnown) {
      trusted = TrustedApplications();
      trustedKnown = true;
    }
    // The rule keeps its description, but its application list is replaced, not extended: programs
    // that were listed before and are not in the trusted list drop out.
    IKeychainApi::AclContents updated{trusted, contents.description, kKeychainPromptSelector};
    int32_t set = keychain_->ACLSetContents(*entry, updated);
    if (set != kKeychainSuccess) {
      AddStorageIngestEventForSubtype(3, std::to_string(set), 63);
      result = 1;
    }
  }
  return result;
}

int DataStorage::PopulateACLForKeychainItem(IKeychainApi::Item& item) {
  std::unique_ptr<IKeychainApi::Access> access;
  int32_t rc = keychain_->ItemCopyAccess(item, &access);
  if (rc == kKeychainSuccess && !access) rc = kKeychainInternalFailure;
  if (rc != kKeychainSuccess) {
    // The first number is the same as for a failed rule listing in PopulateACLForAccess; the last
    // one, 66 here and 64 there, tells the two apart.
    AddStorageIngestEventForSubtype(5, std::to_string(rc), 66);
    RuvodiLog(kDataStorageTag, kLogError, "", "%s Error: Failed in SecKeychainItemCopyAccess with return val: %d",
              "PopulateACLForKeychainItem", rc);
    return 1;
  }
  return PopulateACLForAccess(*access);
}

// The groups steer behaviour as well as messages. Access denied is what allows the unlock retry,
// and data not found is what lets a delete go on to the attributes item, so moving a code to
// another group changes what the callers do.
int DataStorage::MapOSErrorToSecureStorageError(int32_t osStatus) {
  const char* const op = "MapOSErrorToSecureStorageError";
  switch (osStatus) {
    case 0:
      return kStorageSuccess;
    // Not logged, because the look-up before each first save of a key is expected to end here.
    case kKeychainItemNotFound:
      return kStorageDataNotFound;
    case -25306:
    case -25303:
      RuvodiLog(kDataStorageTag, kLogError, "", "%s: Error data not found in data storage, error returned : %d",
                op, osStatus);
      return kStorageDataNotFound;
    case -67767:
    case -67766:
    case -67765:
    case -67764:
    case -909:
    case -50:
      RuvodiLog(kDataStorageTag, kLogError, "",
                "%s: Error invalid parameter in data storage, error returned : %d", op, osStatus);
      return kStorageInvalidParameter;
    case -67735:
    case -67672:
    case -67597:
    case -67596:
    case -25311:
    case -108:
    case -34:
      RuvodiLog(kDataStorageTag, kLogError, "",
                "%s: Error insufficient memory in data storage, error returned : %d", op, osStatus);
      return kStorageInsufficientMemory;
    // Codes in this group can set off the lock and unlock in GetItemFromStorageImpl: -25293
    // returned within the time window leads to one more read.
    case -67726:
    case -25320:
    case -25309:
    case -25293:
    case -25292:
    case -128:
    case -61:
      RuvodiLog(kDataStorageTag, kLogError, "", "%s: Error access denied in data storage, error returned : %d",
                op, osStatus);
      return kStorageAccessDenied;
    case -67594:
      RuvodiLog(kDataStorageTag, kLogError, "",
                "%s: Error data conversion in data storage, error returned : %d", op, osStatus);
      return kStorageDataConversionError;
    case -25317:
    case -25316:
      RuvodiLog(kDataStorageTag, kLogError, "",
                "%s: Error data retrieval in data storage, error returned : %d", op, osStatus);
      return kStorageDataRetrievalError;
    case -25312:
    case -25302:
    case -25301:
      RuvodiLog(kDataStorageTag, kLogError, "",
                "%s: Error insufficient storage in data storage, error returned : %d", op, osStatus);
      return kStorageInsufficientSpace;
    // Codes not listed above share one status, so the log line is where they can still be told
    // apart.
    default:
      RuvodiLog(kDataStorageTag, kLogError, "", "%s: Error occurred in data storage, error returned : %d", op,
                osStatus);
      return kStorageGenericError;
  }
}

}  // namespace zaruz::ruvodi::internal
