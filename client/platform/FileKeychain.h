#pragma once
// The keychain of this platform: the item store (platform/ItemStore.h), the
// user's in the console user's home, the system's root's. What the store
// guarantees, and its limit (Unix ownership is the boundary; there are no
// per-application rules), is described there.
//
// Locking, unlocking and the access-rule calls succeed and do nothing: there
// is nothing to prompt for and no application list to keep. The system store
// belongs to root; other users are refused it (access denied) without the
// store being touched. Store errors become the keychain result codes the
// storage maps (StatusOfErrno).

#include "client/platform/KeychainApi.h"

namespace zaruz::ruvodi::internal {

class FileKeychain : public IKeychainApi {
 public:
  // errno of the item store -> result code: ENOENT not found, EEXIST
  // duplicate, EACCES/EPERM/ELOOP access denied, ENOSPC/EDQUOT no space,
  // ENOMEM no memory, EBADMSG unreadable item, EINVAL/EFBIG invalid parameter,
  // anything else a failure without a name.
  static int32_t StatusOfErrno(int error);
  // Whether the keychain, or the item, is the user's item store (not the
  // system's); the item's service and account.
  static bool IsUserKeychain(Keychain& keychain);
  static bool IsUserItem(Item& item, std::string* service, std::string* account);

  int32_t CopyDomainDefault(KeychainPreferenceDomain domain, std::unique_ptr<Keychain>* keychain) override;
  int32_t Unlock(Keychain& keychain) override;
  int32_t Lock(Keychain& keychain) override;
  int32_t FindGenericPassword(Keychain& keychain, const std::string& service, const std::string& account,
                              std::string* data, std::unique_ptr<Item>* item) override;
  int32_t ItemCreate(Keychain& keychain, const ItemAttributes& attributes, const std::string& data,
                     Access& access) override;
  // The item keeps its service and account: others are refused (invalid parameter).
  int32_t ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                      const std::string& data) override;
  int32_t ItemDelete(Item& item) override;
  int32_t ItemCopyAccess(Item& item, std::unique_ptr<Access>* access) override;
  int32_t AccessCreate(const std::string& description, std::unique_ptr<Access>* access) override;
  int32_t AccessCopyACLList(Access& access, std::vector<std::unique_ptr<AclEntry>>* entries) override;
  int32_t ACLCopyContents(AclEntry& entry, AclContents* contents) override;
  int32_t ACLSetContents(AclEntry& entry, const AclContents& contents) override;
};

}  // namespace zaruz::ruvodi::internal
