/*
 * Implements the keychain interface on top of the item store. CopyDomainDefault opens a store and
 * wraps it in a keychain handle; FindGenericPassword turns that into an item handle, which
 * changing and deleting need. Both handles share ownership of the store, so an item stays usable
 * after its keychain handle is gone. Methods that reach the store through a handle first cast it
 * to the class defined here, refuse a handle of another class, and pass the store's error number
 * through StatusOfErrno.
 */
#include "client/platform/FileKeychain.h"

#include <unistd.h>

#include <cerrno>

#include "platform/ItemStore.h"

namespace zaruz::ruvodi::internal {

namespace {

class FileKeychainStore : public IKeychainApi::Keychain {
 public:
  FileKeychainStore(std::shared_ptr<zzplatform::ItemStore> store, bool user)
      : store(std::move(store)), user(user) {}
  std::shared_ptr<zzplatform::ItemStore> store;
  bool user;
};

// Names the item by service and account and holds no data, so a change or delete goes to the store
// by these two texts.
class FileKeychainItem : public IKeychainApi::Item {
 public:
  FileKeychainItem(std::shared_ptr<zzplatform::ItemStore> store, bool user, std::string service,
                   std::string account)
      : store(std::move(store)), user(user), service(std::move(service)), account(std::move(account)) {}
  std::shared_ptr<zzplatform::ItemStore> store;
  bool user;
  std::string service;
  std::string account;
};

// Carries nothing: ItemCopyAccess and AccessCreate hand it out, and ItemCreate ignores the one it
// is given.
class FileKeychainAccess : public IKeychainApi::Access {};

}  // namespace

// 0 maps to success, so a method can return the mapping of a store call directly without testing
// it first.
int32_t FileKeychain::StatusOfErrno(int error) {
  switch (error) {
    case 0:
      return kKeychainSuccess;
    case ENOENT:
      return kKeychainItemNotFound;
    case EEXIST:
      return kKeychainDuplicateItem;
    case EACCES:
    case EPERM:
    case ELOOP:
      return kKeychainAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return kKeychainOutOfSpace;
    case ENOMEM:
      return kKeychainOutOfMemory;
    case EBADMSG:
      return kKeychainDataUnreadable;
    case EINVAL:
    case EFBIG:
      return kKeychainInvalidParameter;
    default:
      return kKeychainInternalFailure;
  }
}

bool FileKeychain::IsUserKeychain(Keychain& keychain) {
  auto* opened = dynamic_cast<FileKeychainStore*>(&keychain);
  return opened && opened->user;
}

// Either output may be null, and neither is written when the answer is false.
bool FileKeychain::IsUserItem(Item& item, std::string* service, std::string* account) {
  auto* found = dynamic_cast<FileKeychainItem*>(&item);
  if (!found || !found->user) return false;
  if (service) *service = found->service;
  if (account) *account = found->account;
  return true;
}

int32_t FileKeychain::CopyDomainDefault(KeychainPreferenceDomain domain, std::unique_ptr<Keychain>* keychain) {
  if (!keychain) return kKeychainInvalidParameter;
  if (domain == KeychainPreferenceDomain::kSystem && geteuid() != 0) return kKeychainAccessDenied;
  std::unique_ptr<zzplatform::ItemStore> store;
  int rc = zzplatform::ItemStore::Open(domain == KeychainPreferenceDomain::kSystem
                                           ? zzplatform::ItemStoreDomain::kSystem
                                           : zzplatform::ItemStoreDomain::kUser,
                                       &store);
  // The output is written only past this point, so a failed open leaves the caller's pointer as it
  // was.
  if (rc != 0) return StatusOfErrno(rc);
  *keychain = std::make_unique<FileKeychainStore>(std::move(store),
                                                  domain == KeychainPreferenceDomain::kUser);
  return kKeychainSuccess;
}

int32_t FileKeychain::Unlock(Keychain&) { return kKeychainSuccess; }

int32_t FileKeychain::Lock(Keychain&) { return kKeychainSuccess; }

int32_t FileKeychain::FindGenericPassword(Keychain& keychain, const std::string& service,
                                          const std::string& account, std::string* data,
                                          std::unique_ptr<Item>* item) {
  auto* opened = dynamic_cast<FileKeychainStore*>(&keychain);
  if (!opened) return kKeychainInvalidParameter;
  // Read into a local first, so data and item stay unchanged when the lookup fails. Either may be
  // null, for example to get the item without its bytes.
  std::string found;
  int rc = opened->store->Find(service, account, &found);
  if (rc != 0) return StatusOfErrno(rc);
  if (data) *data = std::move(found);
  if (item) *item = std::make_unique<FileKeychainItem>(opened->store, opened->user, service, account);
  return kKeychainSuccess;
}

int32_t FileKeychain::ItemCreate(Keychain& keychain, const ItemAttributes& attributes,
                                 const std::string& data, Access&) {
  auto* opened = dynamic_cast<FileKeychainStore*>(&keychain);
  if (!opened) return kKeychainInvalidParameter;
  return StatusOfErrno(opened->store->Create(attributes.service, attributes.account, data));
}

int32_t FileKeychain::ItemModifyAttributesAndData(Item& item, const ItemAttributes& attributes,
                                                  const std::string& data) {
  auto* found = dynamic_cast<FileKeychainItem*>(&item);
  // Service and account are the item's key in the store, so this call can replace data but not
  // rename: for an item found under account b, attributes naming account c are refused before the
  // store is called.
  if (!found || attributes.service != found->service || attributes.account != found->account)
    return kKeychainInvalidParameter;
  return StatusOfErrno(found->store->Update(found->service, found->account, data));
}

int32_t FileKeychain::ItemDelete(Item& item) {
  auto* found = dynamic_cast<FileKeychainItem*>(&item);
  if (!found) return kKeychainInvalidParameter;
  return StatusOfErrno(found->store->Delete(found->service, found->account));
}

int32_t FileKeychain::ItemCopyAccess(Item&, std::unique_ptr<Access>* access) {
  if (!access) return kKeychainInvalidParameter;
  *access = std::make_unique<FileKeychainAccess>();
  return kKeychainSuccess;
}

int32_t FileKeychain::AccessCreate(const std::string&, std::unique_ptr<Access>* access) {
  if (!access) return kKeychainInvalidParameter;
  *access = std::make_unique<FileKeychainAccess>();
  return kKeychainSuccess;
}

int32_t FileKeychain::AccessCopyACLList(Access&, std::vector<std::unique_ptr<AclEntry>>* entries) {
  // The list is emptied, so a caller walking the rules finds none; a null list is accepted.
  if (entries) entries->clear();
  return kKeychainSuccess;
}

// Reports success but leaves the contents untouched, so a caller sees whatever values it put
// there.
int32_t FileKeychain::ACLCopyContents(AclEntry&, AclContents*) { return kKeychainSuccess; }

int32_t FileKeychain::ACLSetContents(AclEntry&, const AclContents&) { return kKeychainSuccess; }

}  // namespace zaruz::ruvodi::internal
