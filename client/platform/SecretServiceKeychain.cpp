#include "client/platform/SecretServiceKeychain.h"

#include <unistd.h>

#include <cerrno>

#include "client/platform/SecretService.h"
#include "platform/ConsoleUser.h"
#include "platform/FolderMap.h"
#include "platform/ItemStore.h"

namespace zaruz::ruvodi::internal {

namespace {

class KeyringHandle : public IKeychainApi::Keychain {
 public:
  explicit KeyringHandle(std::shared_ptr<SecretServiceConnection> connection)
      : connection(std::move(connection)) {}
  std::shared_ptr<SecretServiceConnection> connection;
};

class KeyringItem : public IKeychainApi::Item {
 public:
  KeyringItem(std::shared_ptr<SecretServiceConnection> connection, std::string service, std::string account)
      : connection(std::move(connection)), service(std::move(service)), account(std::move(account)) {}
  std::shared_ptr<SecretServiceConnection> connection;
  std::string service;
  std::string account;
};

// Only the user's own session keyring: a process working for another user
// (root for the console user) keeps that user's items in the user's store.
bool ownsTheUserItems() {
  zzplatform::UserInfo user;
  return zzplatform::FolderMap::HomeUser(&user) && user.uid == geteuid();
}

int openKeyring(std::unique_ptr<SecretServiceConnection>* connection) {
  if (!ownsTheUserItems()) return ENOENT;
  return SecretServiceConnection::Open(connection);
}

// An item the item store kept before the keyring answered moves into the
// keyring on its first read, so the session stays signed in and the copy in
// the weaker store goes. False when the store has no such item (or none at
// all: a store never used is not made here).
bool moveFromItemStore(SecretServiceConnection& keyring, const std::string& service,
                       const std::string& account, std::string* data) {
  std::unique_ptr<zzplatform::ItemStore> store;
  if (zzplatform::ItemStore::OpenExisting(zzplatform::ItemStoreDomain::kUser, &store) != 0) return false;
  std::string kept;
  if (store->Find(service, account, &kept) != 0) return false;
  // Removed from the store only once the keyring holds it.
  if (keyring.Store(service, account, kept) == 0) store->Delete(service, account);
  *data = std::move(kept);
  return true;
}

// A delete that could not reach the keyring leaves this mark in the item
// store under the item's account: the next read through the keyring deletes
// the keyring's copy, so that a sign-out without the keyring still holds
// once the keyring answers again.
constexpr char kDeletedMark[] = "com.zaruz.ruvodi.deleted:";

void honourDeleteMark(SecretServiceConnection& keyring, const std::string& service,
                      const std::string& account) {
  std::unique_ptr<zzplatform::ItemStore> store;
  if (zzplatform::ItemStore::OpenExisting(zzplatform::ItemStoreDomain::kUser, &store) != 0) return;
  std::string mark;
  if (store->Find(kDeletedMark + service, account, &mark) != 0) return;
  const int rc = keyring.Delete(service, account);
  if (rc == 0 || rc == ENOENT) store->Delete(kDeletedMark + service, account);
}

// The keyring now holds the item, or has deleted it: the item store's copy
// and mark are older and go.
void clearItemStore(const std::string& service, const std::string& account) {
  std::unique_ptr<zzplatform::ItemStore> store;
  if (zzplatform::ItemStore::OpenExisting(zzplatform::ItemStoreDomain::kUser, &store) != 0) return;
  store->Delete(service, account);
  store->Delete(kDeletedMark + service, account);
}

// An item of the user's store was deleted (or was not there): the keyring's
// copy goes too, now when the keyring answers, else on its next read.
void deleteFromKeyring(const std::string& service, const std::string& account) {
  std::unique_ptr<SecretServiceConnection> keyring;
  if (openKeyring(&keyring) == 0) {
    const int rc = keyring->Delete(service, account);
    if (rc == 0 || rc == ENOENT) return;
  }
  std::unique_ptr<zzplatform::ItemStore> store;
  if (zzplatform::ItemStore::Open(zzplatform::ItemStoreDomain::kUser, &store) != 0) return;
  const std::string mark = kDeletedMark + service;
  if (store->Create(mark, account, "deleted") == EEXIST) store->Update(mark, account, "deleted");
}

}  // namespace

bool SecretServiceKeychain::UsesDesktopKeyring() {
  std::unique_ptr<SecretServiceConnection> connection;
  return openKeyring(&connection) == 0;
}

int32_t SecretServiceKeychain::CopyDomainDefault(KeychainPreferenceDomain domain,
                                                 std::unique_ptr<Keychain>* keychain) {
  if (!keychain) return kKeychainInvalidParameter;
  if (domain == KeychainPreferenceDomain::kUser) {
    std::unique_ptr<SecretServiceConnection> connection;
    if (openKeyring(&connection) == 0) {
      *keychain = std::make_unique<KeyringHandle>(std::move(connection));
      return kKeychainSuccess;
    }
  }
  return files_.CopyDomainDefault(domain, keychain);
}

int32_t SecretServiceKeychain::Unlock(Keychain& keychain) {
  if (dynamic_cast<KeyringHandle*>(&keychain)) return kKeychainSuccess;
  return files_.Unlock(keychain);
}

int32_t SecretServiceKeychain::Lock(Keychain& keychain) {
  if (dynamic_cast<KeyringHandle*>(&keychain)) return kKeychainSuccess;
  return files_.Lock(keychain);
}

int32_t SecretServiceKeychain::FindGenericPassword(Keychain& keychain, const std::string& service,
                                                   const std::string& account, std::string* data,
                                                   std::unique_ptr<Item>* item) {
  auto* keyring = dynamic_cast<KeyringHandle*>(&keychain);
  if (!keyring) return files_.FindGenericPassword(keychain, service, account, data, item);
  honourDeleteMark(*keyring->connection, service, account);
  std::string found;
  int rc = keyring->connection->Find(service, account, &found);
  if (rc == ENOENT && moveFromItemStore(*keyring->connection, service, account, &found)) rc = 0;
  if (rc != 0) return FileKeychain::StatusOfErrno(rc);
  if (data) *data = std::move(found);
  if (item) *item = std::make_unique<KeyringItem>(keyring->connection, service, account);
  return kKeychainSuccess;
}

int32_t SecretServiceKeychain::ItemCreate(Keychain& keychain, const ItemAttributes& attributes,
                                          const std::string& data, Access& access) {
  auto* keyring = dynamic_cast<KeyringHandle*>(&keychain);
  if (!keyring) return files_.ItemCreate(keychain, attributes, data, access);
  const int rc = keyring->connection->Store(attributes.service, attributes.account, data);
  if (rc == 0) clearItemStore(attributes.service, attributes.account);
  return FileKeychain::StatusOfErrno(rc);
}

int32_t SecretServiceKeychain::ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                                           const std::string& data) {
  auto* found = dynamic_cast<KeyringItem*>(&item);
  if (!found) return files_.ItemModifyAttributesAndData(item, attributes, data);
  if (attributes.service != found->service || attributes.account != found->account)
    return kKeychainInvalidParameter;
  const int rc = found->connection->Store(found->service, found->account, data);
  if (rc == 0) clearItemStore(found->service, found->account);
  return FileKeychain::StatusOfErrno(rc);
}

// An item goes from every store the process can reach, and is marked to go
// from the keyring when that cannot be reached now.
int32_t SecretServiceKeychain::ItemDelete(Item& item) {
  auto* found = dynamic_cast<KeyringItem*>(&item);
  if (!found) {
    std::string service, account;
    const bool user = FileKeychain::IsUserItem(item, &service, &account);
    const int32_t status = files_.ItemDelete(item);
    if (user && (status == kKeychainSuccess || status == kKeychainItemNotFound)) {
      deleteFromKeyring(service, account);
    }
    return status;
  }
  const int rc = found->connection->Delete(found->service, found->account);
  if (rc == 0 || rc == ENOENT) clearItemStore(found->service, found->account);
  return FileKeychain::StatusOfErrno(rc);
}

void SecretServiceKeychain::ForgetItem(Keychain& keychain, const std::string& service,
                                       const std::string& account) {
  if (dynamic_cast<KeyringHandle*>(&keychain)) {
    clearItemStore(service, account);
  } else if (FileKeychain::IsUserKeychain(keychain)) {
    deleteFromKeyring(service, account);
  }
}

// The access rules are the same no-ops for both stores.
int32_t SecretServiceKeychain::ItemCopyAccess(Item& item, std::unique_ptr<Access>* access) {
  return files_.ItemCopyAccess(item, access);
}

int32_t SecretServiceKeychain::AccessCreate(const std::string& description, std::unique_ptr<Access>* access) {
  return files_.AccessCreate(description, access);
}

int32_t SecretServiceKeychain::AccessCopyACLList(Access& access, std::vector<std::unique_ptr<AclEntry>>* entries) {
  return files_.AccessCopyACLList(access, entries);
}

int32_t SecretServiceKeychain::ACLCopyContents(AclEntry& entry, AclContents* contents) {
  return files_.ACLCopyContents(entry, contents);
}

int32_t SecretServiceKeychain::ACLSetContents(AclEntry& entry, const AclContents& contents) {
  return files_.ACLSetContents(entry, contents);
}

}  // namespace zaruz::ruvodi::internal
