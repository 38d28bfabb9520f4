#pragma once
// The library's named items and where they live:
//
//   principal     "Zaruz User Info" (environment 5) or "Zaruz User Info (STG)"
//                 (any other) / "User DT"; the VDI store in a virtual desktop,
//                 else the user store
//   sealing key   "Zaruz User Info Key" / "User DT Key", beside the principal:
//                 the key text under which the principal manager seals the
//                 stored identifier (one for every environment)
//   profile info  "Zaruz Profile Info", or "Zaruz Profile Info (STG)" for
//                 environment 2 only / "User Profile"; user store
//   OS-user GUID  "Zaruz User OS Info" / "User OS Info"; user store
//   proxy pair    "Zaruz Proxy Username" / "Username" and
//                 "Zaruz Proxy Password" / "Password"; user store
//
// None carries attributes. Every operation makes a new storage object and
// drops it at its end; 4 when none can be made, otherwise the storage's
// status as it is.
//
// The proxy pair is also cached for the process under a mutex of its own,
// held across the storage calls, so a reader never sees half a pair. The
// cache is filled by every save and by a successful read from storage, and
// emptied by a save with an empty user name and by ClearProxyCredentialsCache.
// The password lives only in the item store and this cache; it is never
// logged. A save with a user name, an empty password and persist writes the
// user-name item and then fails the password item (5): that half pair stays.

#include <functional>
#include <memory>
#include <string>

#include "client/platform/DataStorage.h"

namespace zaruz::ruvodi::internal {

class StorageManager {
 public:
  // Makes the storage object of one operation; null when it cannot.
  using StorageMaker = std::function<std::unique_ptr<DataStorage>()>;

  // The environment (1 development, 2 staging, 5 production) and the VDI flag
  // are fixed for the manager's life; the kind is the one the factory was
  // asked for (nothing depends on it). Without a maker, storage objects work
  // on the platform's keychain (SecretServiceKeychain: the desktop's keyring,
  // else the item store).
  StorageManager(int environment, bool vdi, int kind = 1, StorageMaker maker = {});

  // 5 for an empty principal, without touching the storage.
  int SaveUserProfile(const std::string& principal);
  // The output keeps its content when nothing is read.
  int GetUserProfile(std::string& principal);
  int RemoveUserProfile();

  // The sealing key item; 5 for an empty key, without touching the storage.
  int SavePrincipalSealKey(const std::string& key);
  int GetPrincipalSealKey(std::string& key);

  int SaveUserProfileInfo(const std::string& profile);
  // The output is replaced whatever the status: empty when nothing is read.
  int GetUserProfileInfo(std::string& profile);
  int RemoveUserProfileInfo();

  // 5 for an empty GUID, without touching the storage.
  int SaveOSUserGuid(const std::string& guid);
  int RemoveOSUserGuid();

  // Caches the pair (an empty user name empties it); with persist also writes
  // both items, or deletes both for an empty user name, stopping at the first
  // failing item.
  int SaveProxyCredentials(const std::string& userName, const std::string& password, bool persist);
  // The cached pair, else both items from storage (then cached).
  int GetProxyCredentials(std::string& userName, std::string& password);
  // Process-wide; always true.
  static bool ClearProxyCredentialsCache();

  int Environment() const { return environment_; }
  bool IsVDI() const { return vdi_; }
  int Kind() const { return kind_; }

  // The resource names that depend on the environment.
  static std::string PrincipalResourceName(int environment);
  static std::string ProfileInfoResourceName(int environment);

 private:
  std::unique_ptr<DataStorage> MakeStorage() const;

  const int environment_;
  const bool vdi_;
  const int kind_;
  StorageMaker maker_;
};

}  // namespace zaruz::ruvodi::internal
