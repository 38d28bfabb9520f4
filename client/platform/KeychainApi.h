#pragma once
// The keychain calls the secure storage makes, one method each, every one
// returning the keychain's result code (0 for success, negative codes as the
// platform's keychain gives them). Handles are owned objects: dropping one
// releases what the platform would have released.
//
// FileKeychain implements it over the item store; tests script it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zaruz::ruvodi::internal {

// Result codes the storage itself names.
constexpr int32_t kKeychainSuccess = 0;
constexpr int32_t kKeychainItemNotFound = -25300;
constexpr int32_t kKeychainDuplicateItem = -25299;
constexpr int32_t kKeychainAccessDenied = -61;
constexpr int32_t kKeychainInvalidParameter = -50;
constexpr int32_t kKeychainOutOfMemory = -108;
constexpr int32_t kKeychainOutOfSpace = -25302;
constexpr int32_t kKeychainDataUnreadable = -25317;
// A failure the storage has no name for (it becomes a generic error).
constexpr int32_t kKeychainInternalFailure = -2070;

// The item type of every stored item: the four characters "note".
constexpr uint32_t kKeychainNoteType = 0x6e6f7465;
// Prompt selector of the access entries the storage writes.
constexpr uint16_t kKeychainPromptSelector = 0x40;

enum class KeychainPreferenceDomain { kUser, kSystem };

class IKeychainApi {
 public:
  class Keychain {
   public:
    virtual ~Keychain() = default;
  };
  class Item {
   public:
    virtual ~Item() = default;
  };
  class Access {
   public:
    virtual ~Access() = default;
  };
  class AclEntry {
   public:
    virtual ~AclEntry() = default;
  };
  struct ItemAttributes {
    uint32_t type = kKeychainNoteType;
    std::string account;
    std::string service;
  };
  struct AclContents {
    std::vector<std::string> applications;
    std::string description;
    uint16_t promptSelector = 0;
  };

  virtual ~IKeychainApi() = default;

  // The default keychain of the user's or the system's preference domain.
  virtual int32_t CopyDomainDefault(KeychainPreferenceDomain domain,
                                    std::unique_ptr<Keychain>* keychain) = 0;
  // Unlocks without a password (the platform may ask the user) / locks.
  virtual int32_t Unlock(Keychain& keychain) = 0;
  virtual int32_t Lock(Keychain& keychain) = 0;
  // The generic-password item (service, account): its data and a handle to it.
  virtual int32_t FindGenericPassword(Keychain& keychain, const std::string& service,
                                      const std::string& account, std::string* data,
                                      std::unique_ptr<Item>* item) = 0;
  virtual int32_t ItemCreate(Keychain& keychain, const ItemAttributes& attributes,
                             const std::string& data, Access& access) = 0;
  virtual int32_t ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                              const std::string& data) = 0;
  virtual int32_t ItemDelete(Item& item) = 0;
  // A delete found no item (service, account) in the keychain: one that keeps
  // items in more than one store makes sure no other store gives it back.
  // The default has one store and nothing to do.
  virtual void ForgetItem(Keychain& /*keychain*/, const std::string& /*service*/,
                          const std::string& /*account*/) {}
  virtual int32_t ItemCopyAccess(Item& item, std::unique_ptr<Access>* access) = 0;
  // A new access whose only trusted application is the caller.
  virtual int32_t AccessCreate(const std::string& description, std::unique_ptr<Access>* access) = 0;
  virtual int32_t AccessCopyACLList(Access& access, std::vector<std::unique_ptr<AclEntry>>* entries) = 0;
  virtual int32_t ACLCopyContents(AclEntry& entry, AclContents* contents) = 0;
  virtual int32_t ACLSetContents(AclEntry& entry, const AclContents& contents) = 0;
};

}  // namespace zaruz::ruvodi::internal
