#pragma once
// The process's session facts, never written to disk: the principal in use,
// its device identifier, a user GUID known from an earlier session (cached),
// the one found at launch (current) and the local sign-out override.
//
// Every field is read and written under the store's one mutex; getters return
// copies. Flush (sign-out, token invalidation) empties the principal and the
// device identifier; Reset (library reset) empties the four texts and keeps
// the override. The mutex is never held while logging or calling out.

#include <mutex>
#include <string>

namespace zaruz::ruvodi::internal {

class InMemoryStorage {
 public:
  // The one instance, made on first use and kept for the life of the process.
  static InMemoryStorage& GetInstance();

  void SetPrincipal(const std::string& principal);
  void SetDeviceIdentifier(const std::string& identifier);
  void SetCachedGuid(const std::string& guid);
  void SetCurrentGuid(const std::string& guid);
  void SetLocalSignoutOverride(bool enabled);

  std::string GetPrincipal() const;
  std::string GetDeviceIdentifier() const;
  std::string GetCachedGuid() const;
  std::string GetCurrentGuid() const;
  bool GetLocalSignoutOverride() const;

  void Flush();
  // Always true.
  bool Reset();

  InMemoryStorage(const InMemoryStorage&) = delete;
  InMemoryStorage& operator=(const InMemoryStorage&) = delete;

 private:
  InMemoryStorage() = default;

  std::string principal_;
  std::string deviceIdentifier_;
  std::string cachedGuid_;
  std::string currentGuid_;
  bool localSignoutOverride_ = false;
};

}  // namespace zaruz::ruvodi::internal
