/*
 * Holds a few process-wide values behind one lock, so that threads can set and read them in any
 * order. Callers reach the object through GetInstance, which takes the lock once to find or create
 * it and releases it before the caller's setter or getter takes it again. Each call is atomic by
 * itself, but two getters in a row may straddle another thread's write.
 */
#include "client/platform/InMemoryStorage.h"

#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kInMemoryStorageTag[] = "InMemoryStorage";

// One mutex for the instance's creation and its fields. Never freed: late
// threads may still read the store while the process exits.
std::mutex& inMemoryStorageMutex() {
  // A local static is initialised once even when several threads arrive together, so all of them
  // get the same mutex.
  static auto* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

InMemoryStorage& InMemoryStorage::GetInstance() {
  // The null check and the creation share the lock; without it, two first callers could each make
  // an instance.
  static InMemoryStorage* instance = nullptr;
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  if (!instance) instance = new InMemoryStorage();
  return *instance;
}

void InMemoryStorage::SetPrincipal(const std::string& principal) {
  RuvodiLog(kInMemoryStorageTag, kLogDebug, "", "%s: invoked", "SetPrincipal");
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  principal_ = principal;
}

void InMemoryStorage::SetDeviceIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  deviceIdentifier_ = identifier;
}

void InMemoryStorage::SetCachedGuid(const std::string& guid) {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  cachedGuid_ = guid;
}

void InMemoryStorage::SetCurrentGuid(const std::string& guid) {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  currentGuid_ = guid;
}

void InMemoryStorage::SetLocalSignoutOverride(bool enabled) {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  localSignoutOverride_ = enabled;
}

std::string InMemoryStorage::GetPrincipal() const {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  // The copy is made before the guard unlocks, so a concurrent setter cannot change the text
  // halfway through.
  return principal_;
}

std::string InMemoryStorage::GetDeviceIdentifier() const {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  return deviceIdentifier_;
}

std::string InMemoryStorage::GetCachedGuid() const {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  return cachedGuid_;
}

std::string InMemoryStorage::GetCurrentGuid() const {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  return currentGuid_;
}

bool InMemoryStorage::GetLocalSignoutOverride() const {
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  return localSignoutOverride_;
}

void InMemoryStorage::Flush() {
  RuvodiLog(kInMemoryStorageTag, kLogDebug, "", "%s: invoked", "Flush");
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  principal_.clear();
  deviceIdentifier_.clear();
}

bool InMemoryStorage::Reset() {
  // std::mutex is not recursive: calling Flush from here, with the lock held, could deadlock.
  std::lock_guard<std::mutex> lock(inMemoryStorageMutex());
  principal_.clear();
  cachedGuid_.clear();
  currentGuid_.clear();
  deviceIdentifier_.clear();
  return true;
}

}  // namespace zaruz::ruvodi::internal
