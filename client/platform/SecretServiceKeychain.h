#pragma once
// The keychain of this platform. The user's keychain is the desktop's keyring
// (the Secret Service, SecretService.h) when this process runs as the user
// whose items they are and the session bus offers a running Secret Service;
// otherwise (a headless run, CI, root working for the console user) it is the
// sealed item store of FileKeychain, as is the system's keychain always. The
// choice is made each time the keychain is opened, which the storage does for
// every read and every new item; without a bus it costs nothing, and a bus
// that does not answer costs one short wait per process (SecretService.h).
// An item the keyring lacks but the user's item store still holds (kept there
// before the keyring answered) moves into the keyring on its first read, and
// saving an item to the keyring removes the item store's older copy. A
// delete reaches every store: through the keyring it also removes the item
// store's copy; through the item store it also deletes in the keyring when
// that answers, and otherwise leaves a mark in the item store that makes the
// next read through the keyring delete the keyring's copy (a sign-out made
// without the desktop session still holds in it).
//
// What each protects against: items in the keyring are encrypted under the
// user's login secret and readable only through the user's unlocked session
// (not by reading files, not from a copied home folder, not while the keyring
// is locked); the item store's key lies beside its items, so there Unix
// ownership of the folder is the boundary.
//
// Locking, unlocking and the access-rule calls succeed and do nothing, as in
// FileKeychain: the keyring asks for its own password when it must. Results
// are the keychain result codes of FileKeychain::StatusOfErrno.

#include <memory>

#include "client/platform/FileKeychain.h"

namespace zaruz::ruvodi::internal {

class SecretServiceKeychain : public IKeychainApi {
 public:
  // Whether the user's keychain is the desktop's keyring right now.
  static bool UsesDesktopKeyring();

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
  void ForgetItem(Keychain& keychain, const std::string& service, const std::string& account) override;
  int32_t ItemCopyAccess(Item& item, std::unique_ptr<Access>* access) override;
  int32_t AccessCreate(const std::string& description, std::unique_ptr<Access>* access) override;
  int32_t AccessCopyACLList(Access& access, std::vector<std::unique_ptr<AclEntry>>* entries) override;
  int32_t ACLCopyContents(AclEntry& entry, AclContents* contents) override;
  int32_t ACLSetContents(AclEntry& entry, const AclContents& contents) override;

 private:
  FileKeychain files_;
};

}  // namespace zaruz::ruvodi::internal
