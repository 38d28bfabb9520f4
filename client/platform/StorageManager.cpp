/*
 * Maps each named item to a resource and a key and passes the request to a storage object made for
 * that one call. The principal and its sealing key follow the VDI flag to one of two stores, while
 * the other items stay in the user store. Where a method logs its outcome, it logs the status and
 * not the value. Only the proxy pair has state shared by all managers: a process-wide cache that
 * is consulted before storage and guarded by its own mutex.
 */
#include "client/platform/StorageManager.h"

#include <mutex>

#include "client/platform/SecretServiceKeychain.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kStorageManagerTag[] = "StorageManager";
constexpr int kProductionEnvironment = 5;
constexpr int kStagingEnvironment = 2;
constexpr char kPrincipalKey[] = "User DT";
constexpr char kPrincipalSealKeyResource[] = "Zaruz User Info Key";
constexpr char kPrincipalSealKeyKey[] = "User DT Key";
constexpr char kProfileInfoKey[] = "User Profile";
constexpr char kOSUserResource[] = "Zaruz User OS Info";
constexpr char kOSUserKey[] = "User OS Info";
constexpr char kProxyUserResource[] = "Zaruz Proxy Username";
constexpr char kProxyUserKey[] = "Username";
constexpr char kProxyPasswordResource[] = "Zaruz Proxy Password";
constexpr char kProxyPasswordKey[] = "Password";

// The process's proxy pair; filled when the user name is not empty. Never
// freed: connectors may ask for it late in the exit.
struct ProxyCache {
  // Guards both fields below. It is not recursive, so a storage maker must not call the proxy
  // methods while one of them runs.
  std::mutex mutex;
  // Empty means that nothing is cached, whatever the password holds.
  std::string userName;
  std::string password;
};

ProxyCache& proxyCache() {
  static auto* cache = new ProxyCache();
  return *cache;
}

void logStorageManagerStatus(const char* operation, int status) {
  RuvodiLog(kStorageManagerTag, kLogDebug, "", "%s: status %d", operation, status);
}

}  // namespace

StorageManager::StorageManager(int environment, bool vdi, int kind, StorageMaker maker)
    : environment_(environment), vdi_(vdi), kind_(kind), maker_(std::move(maker)) {}

std::string StorageManager::PrincipalResourceName(int environment) {
  return environment == kProductionEnvironment ? "Zaruz User Info" : "Zaruz User Info (STG)";
}

// The two name functions test different environments: 1 gives "Zaruz User Info (STG)" for the
// principal but the plain "Zaruz Profile Info" here.
std::string StorageManager::ProfileInfoResourceName(int environment) {
  return environment == kStagingEnvironment ? "Zaruz Profile Info (STG)" : "Zaruz Profile Info";
}

// An empty maker selects the keychain, with a new SecretServiceKeychain for each storage object.
// That branch never yields null, so a null result can only come from a supplied maker.
std::unique_ptr<DataStorage> StorageManager::MakeStorage() const {
  if (maker_) return maker_();
  return std::make_unique<DataStorage>(std::make_shared<SecretServiceKeychain>());
}

int StorageManager::SaveUserProfile(const std::string& principal) {
  // Stays the result when the principal is empty; both other paths overwrite it, so the one log
  // call at the end reports each outcome.
  int status = kStorageInvalidParameter;
  if (!principal.empty()) {
    auto storage = MakeStorage();
    if (!storage) {
      status = kStorageNotAvailable;
    } else {
      std::string resource = PrincipalResourceName(environment_);
      status = vdi_ ? storage->SaveToVDIStorage(resource, kPrincipalKey, principal, nullptr)
                    : storage->SaveToUserStorage(resource, kPrincipalKey, principal, nullptr);
    }
  }
  logStorageManagerStatus("SaveUserProfile", status);
  return status;
}

int StorageManager::GetUserProfile(std::string& principal) {
  int status = kStorageNotAvailable;
  if (auto storage = MakeStorage()) {
    std::string resource = PrincipalResourceName(environment_);
    status = vdi_ ? storage->GetFromVDIStorage(resource, kPrincipalKey, principal, nullptr)
                  : storage->GetFromUserStorage(resource, kPrincipalKey, principal, nullptr);
  }
  logStorageManagerStatus("GetUserProfile", status);
  return status;
}

// Environment and VDI flag choose the item, so a manager built with other values than the saving
// one can address a different item.
int StorageManager::RemoveUserProfile() {
  int status = kStorageNotAvailable;
  if (auto storage = MakeStorage()) {
    std::string resource = PrincipalResourceName(environment_);
    status = vdi_ ? storage->DeleteFromVDIStorage(resource, kPrincipalKey)
                  : storage->DeleteFromUserStorage(resource, kPrincipalKey);
  }
  logStorageManagerStatus("RemoveUserProfile", status);
  return status;
}

// The resource name carries no environment, so managers for 2 and 5 with the same VDI flag share
// one key item, and replacing it for one replaces it for the other.
int StorageManager::SavePrincipalSealKey(const std::string& key) {
  int status = kStorageInvalidParameter;
  if (!key.empty()) {
    auto storage = MakeStorage();
    if (!storage) {
      status = kStorageNotAvailable;
    } else {
      status = vdi_ ? storage->SaveToVDIStorage(kPrincipalSealKeyResource, kPrincipalSealKeyKey, key, nullptr)
                    : storage->SaveToUserStorage(kPrincipalSealKeyResource, kPrincipalSealKeyKey, key, nullptr);
    }
  }
  logStorageManagerStatus("SavePrincipalSealKey", status);
  return status;
}

int StorageManager::GetPrincipalSealKey(std::string& key) {
  int status = kStorageNotAvailable;
  if (auto storage = MakeStorage()) {
    status = vdi_ ? storage->GetFromVDIStorage(kPrincipalSealKeyResource, kPrincipalSealKeyKey, key, nullptr)
                  : storage->GetFromUserStorage(kPrincipalSealKeyResource, kPrincipalSealKeyKey, key, nullptr);
  }
  logStorageManagerStatus("GetPrincipalSealKey", status);
  return status;
}

// Unlike an empty principal, an empty profile is not refused here but passed on to the storage.
int StorageManager::SaveUserProfileInfo(const std::string& profile) {
  auto storage = MakeStorage();
  if (!storage) return kStorageNotAvailable;
  return storage->SaveToUserStorage(ProfileInfoResourceName(environment_), kProfileInfoKey, profile, nullptr);
}

int StorageManager::GetUserProfileInfo(std::string& profile) {
  auto storage = MakeStorage();
  if (!storage) return kStorageNotAvailable;
  // Once a storage object exists, this local is copied out whatever the status, so no older text
  // of the caller survives a failed read.
  std::string read;
  int status = storage->GetFromUserStorage(ProfileInfoResourceName(environment_), kProfileInfoKey, read, nullptr);
  profile = read;
  return status;
}

int StorageManager::RemoveUserProfileInfo() {
  auto storage = MakeStorage();
  if (!storage) return kStorageNotAvailable;
  return storage->DeleteFromUserStorage(ProfileInfoResourceName(environment_), kProfileInfoKey);
}

int StorageManager::SaveOSUserGuid(const std::string& guid) {
  int status = kStorageInvalidParameter;
  if (!guid.empty()) {
    auto storage = MakeStorage();
    status = storage ? storage->SaveToUserStorage(kOSUserResource, kOSUserKey, guid, nullptr)
                     : kStorageNotAvailable;
  }
  logStorageManagerStatus("SaveOSUserGuid", status);
  return status;
}

int StorageManager::RemoveOSUserGuid() {
  auto storage = MakeStorage();
  int status = storage ? storage->DeleteFromUserStorage(kOSUserResource, kOSUserKey) : kStorageNotAvailable;
  logStorageManagerStatus("RemoveOSUserGuid", status);
  return status;
}

int StorageManager::SaveProxyCredentials(const std::string& userName, const std::string& password,
                                         bool persist) {
  ProxyCache& cache = proxyCache();
  // Held until the return, across the storage calls: two saves in this process cannot mix their
  // user-name and password items, but slow storage makes other proxy calls wait.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (!userName.empty()) {
    // The cache changes before storage does, so a failed write still leaves the new pair in use by
    // this process.
    cache.userName = userName;
    cache.password = password;
  } else {
    cache.userName.clear();
    cache.password.clear();
  }
  if (!persist) return kStorageSuccess;
  auto storage = MakeStorage();
  if (!storage) return kStorageNotAvailable;
  if (!cache.userName.empty()) {
    int status = storage->SaveToUserStorage(kProxyUserResource, kProxyUserKey, cache.userName, nullptr);
    if (status != kStorageSuccess) return status;
    return storage->SaveToUserStorage(kProxyPasswordResource, kProxyPasswordKey, cache.password, nullptr);
  }
  int status = storage->DeleteFromUserStorage(kProxyUserResource, kProxyUserKey);
  if (status != kStorageSuccess) return status;
  return storage->DeleteFromUserStorage(kProxyPasswordResource, kProxyPasswordKey);
}

int StorageManager::GetProxyCredentials(std::string& userName, std::string& password) {
  ProxyCache& cache = proxyCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // The user name alone decides, so a cached pair with an empty password is a hit and storage is
  // not asked.
  if (!cache.userName.empty()) {
    userName = cache.userName;
    password = cache.password;
    return kStorageSuccess;
  }
  auto storage = MakeStorage();
  if (!storage) return kStorageNotAvailable;
  int status = storage->GetFromUserStorage(kProxyUserResource, kProxyUserKey, userName, nullptr);
  if (status != kStorageSuccess) return status;
  status = storage->GetFromUserStorage(kProxyPasswordResource, kProxyPasswordKey, password, nullptr);
  if (status != kStorageSuccess) return status;
  // Filled only once both reads have succeeded. When the password read fails, `userName` may
  // already hold the stored name, so callers should use the outputs on success only.
  cache.userName = userName;
  cache.password = password;
  return kStorageSuccess;
}

// Stored items are untouched, so the next GetProxyCredentials goes to storage again and fills the
// cache anew on success.
bool StorageManager::ClearProxyCredentialsCache() {
  ProxyCache& cache = proxyCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.userName.clear();
  cache.password.clear();
  return true;
}

}  // namespace zaruz::ruvodi::internal
