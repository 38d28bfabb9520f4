#pragma once
// The store of secret items (service, account) -> bytes that stands in for the
// platform's keychain: one folder per user, "~/Library/Keychains/ItemStore",
// and the system's, "/Library/Keychains/ItemStore" (root's), under the root
// prefix.
//
// Protection, and its limit: the folder is 0700 and checked on every open
// (a folder, no link, owned by its user or root, no group or other bits); each
// item is one 0600 file named by the hex SHA-256 of the domain and the
// length-prefixed service and account (never caller text), sealed with
// AES-256-GCM under a random 32-byte store key kept beside the items (0600,
// made exclusively), with service and account bound to it and checked on
// read, and written atomically (temporary file, fsync, rename). The boundary is
// Unix ownership, as for ~/.ssh: any process of the same user (and root) can
// read the items; the key beside them only protects item files copied alone.
//
// Results are 0 or an errno value: ENOENT no such item, EEXIST on creating one
// that exists, EACCES a folder that fails the check, EBADMSG an item that does
// not open (changed, swapped or of another store), EFBIG an item whose file
// would pass 1 MiB (never written), others as the system said.

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/FdGuard.h"

namespace zzplatform {

enum class ItemStoreDomain { kUser = 0, kSystem = 1 };

class ItemStore {
 public:
  // Opens (making it when missing) the store of the domain: the user domain in
  // the home of the console user (or this process's user).
  static int Open(ItemStoreDomain domain, std::unique_ptr<ItemStore>* store);
  // Opens the store only when its folder is there (ENOENT when not): for
  // looking into a store that may never have been used.
  static int OpenExisting(ItemStoreDomain domain, std::unique_ptr<ItemStore>* store);
  // A store in the given folder, for the given owner (tests); with create
  // false a missing folder is ENOENT.
  static int OpenAt(const std::string& folder, uid_t owner, gid_t group, ItemStoreDomain domain,
                    std::unique_ptr<ItemStore>* store, bool create = true);
  ~ItemStore();
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;

  int Find(const std::string& service, const std::string& account, std::string* data) const;
  int Create(const std::string& service, const std::string& account, const std::string& data);
  int Update(const std::string& service, const std::string& account, const std::string& data);
  int Delete(const std::string& service, const std::string& account);

  // The item's file name in the folder.
  std::string FileNameOf(const std::string& service, const std::string& account) const;

 private:
  ItemStore(int dirFd, std::string key, ItemStoreDomain domain);
  int WriteItem(const std::string& name, const std::string& bound, const std::string& data);

  FdGuard dirFd_;
  std::string key_;
  ItemStoreDomain domain_;
};

}  // namespace zzplatform
