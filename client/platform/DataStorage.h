#pragma once
// The secure storage over a keychain (IKeychainApi): the user and VDI stores
// in the user's keychain, the device store in the system's.
//
// An item is a generic-password item (service = resource name, account = key,
// type "note"). Its attributes, when a save gives a list, are a second item
// under key + "{|}ATTRIBUTES" holding the list's query text (each name and
// value form-encoded, pairs joined by "&"); a read hands the pairs back as
// stored, still encoded. A save without a list leaves an older attributes item
// in place.
//
// A save updates the item when it exists (an update refused as a duplicate
// deletes and writes once more), else creates it with fresh access rules. A
// read refused as access denied within half a second locks and unlocks the
// keychain and reads again, once per object. Keychain failures are mapped to
// SecureStorageStatus and reported to the ingest analytics.
//
// Routing: while the routing marker is in place (IsKeychainRoutedToRuvodiU),
// every operation goes to the helper application's storage commands instead,
// with no argument checks and no attributes.
//
// One object serves one operation on one thread (the storage manager makes a
// new one each time); it takes no lock. The keychain serialises single calls,
// so a save's look-up and write together are not atomic.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client/platform/KeychainApi.h"
#include "client/platform/SecureStorage.h"

namespace zaruz::ruvodi::internal {

class DataStorage : public SecureStorage {
 public:
  explicit DataStorage(std::shared_ptr<IKeychainApi> keychain);

  int SaveToUserStorage(const std::string& resourceName, const std::string& key,
                        const std::string& data, const QueryPairs* attributes) override;
  int GetFromUserStorage(const std::string& resourceName, const std::string& key, std::string& data,
                         QueryPairs* attributes) override;
  int DeleteFromUserStorage(const std::string& resourceName, const std::string& key) override;
  int SaveToDeviceStorage(const std::string& resourceName, const std::string& key,
                          const std::string& data, const QueryPairs* attributes) override;
  int GetFromDeviceStorage(const std::string& resourceName, const std::string& key,
                           std::string& data, QueryPairs* attributes) override;
  int DeleteFromDeviceStorage(const std::string& resourceName, const std::string& key) override;

  // The VDI store: the user store under names of its own in the log.
  int SaveToVDIStorage(const std::string& resourceName, const std::string& key,
                       const std::string& data, const QueryPairs* attributes);
  int GetFromVDIStorage(const std::string& resourceName, const std::string& key, std::string& data,
                        QueryPairs* attributes);
  int DeleteFromVDIStorage(const std::string& resourceName, const std::string& key);

  // Keychain result code -> status (logged, except for "not found").
  static int MapOSErrorToSecureStorageError(int32_t osStatus);

  // The applications the access rules of new items trust: this program and
  // the helper application when it is found.
  static std::vector<std::string> TrustedApplications();

 private:
  int RoutedSave(const char* operation, int domain, const std::string& resourceName,
                 const std::string& key, const std::string& data, const QueryPairs* attributes);
  int RoutedGet(const char* operation, int domain, const std::string& resourceName,
                const std::string& key, std::string& data, QueryPairs* attributes);
  int RoutedDelete(const char* operation, int domain, const std::string& resourceName,
                   const std::string& key);

  int SaveToStorage(int domain, const std::string& resourceName, const std::string& key,
                    const std::string& data, const QueryPairs* attributes);
  int GetItemFromStorage(int domain, const std::string& resourceName, const std::string& key,
                         std::string& data, QueryPairs* attributes,
                         std::unique_ptr<IKeychainApi::Item>* item);
  int DeleteItemFromStorage(int domain, const std::string& resourceName, const std::string& key);
  int SaveToStorageImpl(int domain, const std::string& resourceName, const std::string& key,
                        const std::string& data, bool retried);
  int GetItemFromStorageImpl(int domain, const std::string& resourceName, const std::string& key,
                             std::string& data, std::unique_ptr<IKeychainApi::Item>* item);
  int DeleteItemFromStorageImpl(int domain, const std::string& resourceName, const std::string& key);
  int GetKeychainHandle(int domain, std::unique_ptr<IKeychainApi::Keychain>* keychain);
  bool TryUnlockAgain(int domain);
  int CreateAccess(std::unique_ptr<IKeychainApi::Access>* access);
  int PopulateACLForAccess(IKeychainApi::Access& access);
  int PopulateACLForKeychainItem(IKeychainApi::Item& item);

  std::shared_ptr<IKeychainApi> keychain_;
  std::atomic<bool> unlockRetried_{false};
};

// Whether the storage goes to the helper application: the file
// "<support folder>DeploymentConfigs/KeychainRouteToRuvodiU.CONFIG" exists, is
// no folder, and it and every folder from the support folder down to it pass
// IsTrustedBelowSupportFolder (anyone who could place it would get every
// secret). An untrusted marker is logged and counts as absent. Asked afresh
// by every operation.
bool IsKeychainRoutedToRuvodiU();

}  // namespace zaruz::ruvodi::internal
