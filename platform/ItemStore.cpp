/*
 * Keeps sealed items as files in one folder. Open and OpenExisting choose folder and owner and go
 * through OpenAt, which checks the folder and loads the store key before a store exists. From then
 * on the store works relative to the open folder descriptor, so the folder's path is not looked up
 * again. Create and Update first ask Find about the item and then replace its file through
 * WriteItem; Delete works on the file alone, without the key.
 */
#include "platform/ItemStore.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/AesGcm.h"
#include "platform/ConsoleUser.h"
#include "platform/FolderMap.h"
#include "platform/OwnedPath.h"
#include "platform/RootPrefix.h"
#include "platform/HexText.h"
#include "platform/FdIo.h"

namespace zzplatform {

namespace {

constexpr char kMagic[] = "ZZIS\x01";  // magic and version
// Leaves out the literal's closing zero, which is not written to the file.
constexpr size_t kMagicBytes = 5;
constexpr char kKeyFile[] = ".storekey";
constexpr size_t kMaxItemBytes = 1u << 20;

// Four length bytes, highest first, then the text. They keep neighbouring fields apart: "ab" with
// "c" and "a" with "bc" would both join to "abc", but here the first begins with length 2 and the
// second with length 1.
std::string lengthPrefixed(const std::string& text) {
  uint32_t n = static_cast<uint32_t>(text.size());
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  return out + text;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    return {};
  return LowerHex(raw);
}

// The store key, made on first use. It is written whole under a name of its
// own and then linked to its place, which fails when a racing process linked
// its key first: a reader never sees a key that is still being written.
int loadKey(int dirFd, std::string* key) {
  // The first pass may make the key; the second only reads the one a racing process linked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text;
    int rc = ReadFileAt(dirFd, kKeyFile, kAesGcmKeyBytes, &text);
    if (rc == 0) {
      // A key file of the wrong length is reported and not replaced, since items sealed under the
      // earlier key would not open with a new one.
      if (text.size() != kAesGcmKeyBytes) return EBADMSG;
      *key = text;
      return 0;
    }
    if (rc != ENOENT || attempt > 0) return rc;

    std::string fresh(kAesGcmKeyBytes, '\0');
    std::string temp = std::string(kKeyFile) + "-" + randomHex(8);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()),
                   static_cast<int>(fresh.size())) != 1)
      return EIO;
    int fd =
        ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    bool ok = WriteAllToFd(fd, fresh) && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is closed even when writing
    // failed.
    ok = ::close(fd) == 0 && ok;
    // linkat refuses an existing name, where a rename would replace a key that another process may
    // already be sealing items with.
    int linked = ok ? ::linkat(dirFd, temp.c_str(), dirFd, kKeyFile, 0) : -1;
    // Kept now because the unlinkat below can change errno. That call removes only the temporary
    // name; a linked key lives on under its own.
    int linkError = errno;
    ::unlinkat(dirFd, temp.c_str(), 0);
    if (!ok) return EIO;
    if (linked == 0) {
      fsync(dirFd);
      *key = fresh;
      return 0;
    }
    if (linkError != EEXIST) return linkError;
    // Another process made the key first: read it.
  }
  return EIO;
}

}  // namespace

ItemStore::ItemStore(int dirFd, std::string key, ItemStoreDomain domain)
    : dirFd_(dirFd), key_(std::move(key)), domain_(domain) {}

ItemStore::~ItemStore() = default;

namespace {

int openItemStore(ItemStoreDomain domain, std::unique_ptr<ItemStore>* store, bool create) {
  // The system store belongs to user and group 0; the user store takes home, uid and gid from the
  // same UserInfo, so folder and expected owner agree.
  if (domain == ItemStoreDomain::kSystem)
    return ItemStore::OpenAt(UnderRoot("/Library/Keychains/ItemStore"), 0, 0, domain, store, create);
  UserInfo user;
  if (!FolderMap::HomeUser(&user)) return ENOENT;
  return ItemStore::OpenAt(user.home + "/Library/Keychains/ItemStore", user.uid, user.gid, domain,
                           store, create);
}

}  // namespace

int ItemStore::Open(ItemStoreDomain domain, std::unique_ptr<ItemStore>* store) {
  return openItemStore(domain, store, true);
}

int ItemStore::OpenExisting(ItemStoreDomain domain, std::unique_ptr<ItemStore>* store) {
  return openItemStore(domain, store, false);
}

int ItemStore::OpenAt(const std::string& folder, uid_t owner, gid_t group, ItemStoreDomain domain,
                      std::unique_ptr<ItemStore>* store, bool create) {
  if (!store) return EINVAL;
  int dirFd = -1;
  int rc = OpenOwnedFolder(folder, PathOwner{owner, group}, create, 0700, &dirFd);
  if (rc != 0) return rc;
  // Checked on the open folder itself: no window between check and use.
  struct stat st {};
  // Root is accepted as owner beside the expected user. The mask 077 covers group and other bits:
  // 0700 passes, 0750 leaves 050 and is refused.
  if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != owner && st.st_uid != 0) ||
      (st.st_mode & 077) != 0) {
    ::close(dirFd);
    return EACCES;
  }
  std::string key;
  rc = loadKey(dirFd, &key);
  if (rc != 0) {
    ::close(dirFd);
    return rc;
  }
  // The new store takes over dirFd here; the failure paths above have to close it themselves.
  store->reset(new ItemStore(dirFd, std::move(key), domain));
  return 0;
}

std::string ItemStore::FileNameOf(const std::string& service, const std::string& account) const {
  // The domain byte goes first, so the same service and account get different file names in the
  // two domains.
  std::string id(1, static_cast<char>(domain_));
  return LowerHex(Sha256Bytes(id + lengthPrefixed(service) + lengthPrefixed(account)));
}

// With a null data the item is still read, opened and checked, which is how Create and Update test
// for it.
int ItemStore::Find(const std::string& service, const std::string& account,
                    std::string* data) const {
  std::string text;
  int rc = ReadFileAt(dirFd_.get(), FileNameOf(service, account), kMaxItemBytes, &text);
  if (rc != 0) return rc;
  std::string bound = std::string(1, static_cast<char>(domain_)) + lengthPrefixed(service) +
                      lengthPrefixed(account);
  std::string plain;
  // The order matters: a text shorter than the magic fails the compare, so substr is never asked
  // to start past its end.
  if (text.compare(0, kMagicBytes, kMagic, kMagicBytes) != 0 ||
      !AesGcmOpen(key_, text.substr(kMagicBytes), bound, &plain) ||
      plain.compare(0, bound.size(), bound) != 0)
    return EBADMSG;
  if (data) *data = plain.substr(bound.size());
  return 0;
}

int ItemStore::WriteItem(const std::string& name, const std::string& bound,
                         const std::string& data) {
  std::string sealed;
  // The identity goes in twice, as bound data and as the start of the sealed text; Find compares
  // that start and cuts it off before returning the data.
  if (!AesGcmSeal(key_, bound + data, bound, &sealed)) return EIO;
  // Find reads at most kMaxItemBytes: a larger item could never be read back.
  if (kMagicBytes + sealed.size() > kMaxItemBytes) return EFBIG;
  std::string temp = ".tmp-" + randomHex(8);
  // Only the five characters of ".tmp-" are left when randomHex failed; eight random bytes make
  // the name 21 long.
  if (temp.size() == 5) return EIO;
  int fd = ::openat(dirFd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  if (fd < 0) return errno;
  // Synced before the rename, so that a crash cannot leave the item's name on a file whose content
  // never reached the disk.
  bool ok = WriteAllToFd(fd, std::string(kMagic, kMagicBytes) + sealed) && fsync(fd) == 0;
  int err = ok ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Within one folder the rename swaps the file in one step: a reader opens either the old item or
  // the new one, whole.
  if (ok && ::renameat(dirFd_.get(), temp.c_str(), dirFd_.get(), name.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlinkat(dirFd_.get(), temp.c_str(), 0);
    return err;
  }
  fsync(dirFd_.get());
  return 0;
}

int ItemStore::Create(const std::string& service, const std::string& account,
                      const std::string& data) {
  int rc = Find(service, account, nullptr);
  if (rc == 0) return EEXIST;
  // An item that does not open counts as absent here, so Create can replace it, while Update
  // returns EBADMSG for it.
  if (rc != ENOENT && rc != EBADMSG) return rc;
  std::string bound = std::string(1, static_cast<char>(domain_)) + lengthPrefixed(service) +
                      lengthPrefixed(account);
  return WriteItem(FileNameOf(service, account), bound, data);
}

int ItemStore::Update(const std::string& service, const std::string& account,
                      const std::string& data) {
  int rc = Find(service, account, nullptr);
  if (rc != 0) return rc;
  std::string bound = std::string(1, static_cast<char>(domain_)) + lengthPrefixed(service) +
                      lengthPrefixed(account);
  return WriteItem(FileNameOf(service, account), bound, data);
}

int ItemStore::Delete(const std::string& service, const std::string& account) {
  std::string name = FileNameOf(service, account);
  struct stat st {};
  // The item is not decrypted, so one that no longer opens can still be deleted. A link or folder
  // under its name gives EBADMSG and stays.
  if (fstatat(dirFd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EBADMSG;
  return ::unlinkat(dirFd_.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace zzplatform
