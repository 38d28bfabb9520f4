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
  return FileKeychain::StatusOfErrno(keyring->connection->Store(attributes.service, attributes.account, data));
}

int32_t SecretServiceKeychain::ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                                           const std::string& data) {
  auto* found = dynamic_cast<KeyringItem*>(&item);
  if (!found) return files_.ItemModifyAttributesAndData(item, attributes, data);
  if (attributes.service != found->service || attributes.account != found->account)
    return kKeychainInvalidParameter;
  return FileKeychain::StatusOfErrno(found->connection->Store(found->service, found->account, data));
}

int32_t SecretServiceKeychain::ItemDelete(Item& item) {
  auto* found = dynamic_cast<KeyringItem*>(&item);
  if (!found) return files_.ItemDelete(item);
  return FileKeychain::StatusOfErrno(found->connection->Delete(found->service, found->account));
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
