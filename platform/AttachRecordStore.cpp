/*
 * Keeps the list of attached disk images as a property list in a records folder, and reaches the
 * file through a descriptor of that folder once its owner and mode are checked. The listing
 * functions open the folder, read and close it without a lock. AttachRecordStore creates the
 * folder if needed and holds an exclusive lock, so that a load, a change and a save can run as one
 * step against other stores; its open() must succeed before load() or save(). AttachedImagesPlist
 * writes the layout that loadFrom reads, so the two must change together.
 */
#include "platform/AttachRecordStore.h"

#include <cctype>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/DiskImageFormat.h"
#include "platform/FdIo.h"
#include "platform/OwnedPath.h"
#include "platform/PlistReader.h"
#include "platform/Volumes.h"

namespace zzplatform {

namespace {

constexpr size_t kMaxRecordsSize = 16u * 1024 * 1024;

struct RecordsLocation {
  std::string folder;
  std::string file;  // name inside the folder
};

// Splits the path so that the folder can be opened and checked first and the file then named
// relative to that descriptor.
RecordsLocation recordsLocation() {
  const std::filesystem::path p(AttachedImageRecordsPath());
  return {p.parent_path().string(), p.filename().string()};
}

// Opens the records folder without following a link and checks who may write it.
// `alsoTrusted` (not (uid_t)-1) is one more owner whose folder is read, for
// listing only.
int openTrustedFolder(bool create, int* fdOut, uid_t alsoTrusted = static_cast<uid_t>(-1)) {
  const std::string folder = recordsLocation().folder;
  if (create) {
    // An error here is not looked at: if the parent is still missing, the mkdir below fails and
    // decides the result.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
    // Only a folder made by this call gets the chmod; one that already exists keeps its mode and
    // has to pass the check below.
    if (::mkdir(folder.c_str(), 0755) == 0) {
      // The umask may have taken bits away; the folder must be readable by all.
      (void)::chmod(folder.c_str(), 0755);
    } else if (errno != EEXIST) {
      return kDiskImageIoError;
    }
  }
  // O_NOFOLLOW covers the last path component only. A link or a plain file in the folder's place
  // fails with ELOOP or ENOTDIR and is reported as untrusted, not as an I/O error.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kDiskImageNotAttached;
    return errno == ELOOP || errno == ENOTDIR ? kDiskImageUntrustedRecords : kDiskImageIoError;
  }
  struct stat st;
  const uid_t me = ::geteuid();
  // Checked on the open descriptor, so the folder examined is the one used even if the path is
  // replaced meanwhile. Mode 0755 passes and 0775 fails on the group write bit. The owner must be
  // root, the calling user or the extra owner.
  bool trusted = ::fstat(fd, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                 (st.st_uid == 0 || (me != 0 && st.st_uid == me) ||
                  (alsoTrusted != static_cast<uid_t>(-1) && st.st_uid == alsoTrusted));
  if (!trusted) {
    ::close(fd);
    return kDiskImageUntrustedRecords;
  }
  *fdOut = fd;
  return kDiskImageOk;
}

// A non-negative integer value; 0 when absent or anything else.
uint64_t number(const PlistValue* v) {
  if (!v || v->kind != PlistValue::kInteger || v->text.empty()) return 0;
  uint64_t n = 0;
  for (char c : v->text) {
    // Stops before n * 10 + 9 could exceed UINT64_MAX, so the largest number accepted is
    // 18446744073709551609. A minus sign also gives 0.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

int loadFrom(int dirFd, std::vector<AttachedImage>* out) {
  out->clear();
  // The folder may be the console user's, read by root: whatever is put in
  // the file's place (a link, a FIFO, a device, a huge file) is refused
  // without blocking on it.
  std::string text;
  const int rc = ReadFileAt(dirFd, recordsLocation().file, kMaxRecordsSize, &text);
  // A folder without a records file counts as an empty list, which is also what a store finds
  // before its first save.
  if (rc == ENOENT) return kDiskImageOk;
  if (rc == EINVAL || rc == EFBIG || rc == ELOOP) return kDiskImageBadFormat;
  if (rc != 0) return kDiskImageIoError;
  PlistValue root;
  if (!ParsePlist(text, &root) || root.kind != PlistValue::kDict) return kDiskImageBadFormat;
  const PlistValue* images = root.find("images");
  if (!images || images->kind != PlistValue::kArray) return kDiskImageBadFormat;
  for (const PlistValue& image : images->array) {
    const PlistValue* entities = image.find("system-entities");
    // An image without entities is skipped instead of failing the whole list. Only the first
    // entity is read, and AttachedImagesPlist writes just one.
    if (!entities || entities->kind != PlistValue::kArray || entities->array.empty()) continue;
    const PlistValue& entity = entities->array[0];
    AttachedImage a{image.getString("image-path"), entity.getString("mount-point"),
                    entity.getString("dev-entry")};
    a.imageDevice = number(image.find("image-device"));
    a.imageInode = number(image.find("image-inode"));
    if (const PlistValue* details = image.find("image-product-details")) {
      // The flag keeps an empty details string apart from an absent one, so both survive a load
      // and a save.
      a.hasProductDetails = details->kind == PlistValue::kString;
      a.productDetails = details->text;
    }
    if (!a.imagePath.empty() && !a.mountPoint.empty() && !a.devEntry.empty()) out->push_back(a);
  }
  return kDiskImageOk;
}

PlistValue integer(uint64_t n) {
  PlistValue v;
  v.kind = PlistValue::kInteger;
  v.text = std::to_string(n);
  return v;
}

PlistValue str(const std::string& s) {
  PlistValue v;
  v.kind = PlistValue::kString;
  v.text = s;
  return v;
}

}  // namespace

// Searches the text directly instead of parsing it: the value is whatever lies between the first
// string tags after the key. `text` is set only on success, and an empty value counts as success.
bool ProductDetailsOfPropertyList(const std::string& xml, std::string* text) {
  const std::string keyMarker = "<key>ProductDetails</key>";
  const size_t key = xml.find(keyMarker);
  if (key == std::string::npos) return false;
  size_t open = xml.find("<string>", key + keyMarker.size());
  if (open == std::string::npos) return false;
  // Steps over the 8 characters of "<string>" to the start of the value.
  open += 8;
  const size_t close = xml.find("</string>", open);
  if (close == std::string::npos) return false;
  const std::string value = xml.substr(open, close - open);
  for (unsigned char c : value) {
    // Accepts the base64 alphabet and white space, which stays in the result. Any other character,
    // such as & or <, refuses the value. `c` is unsigned because isalnum and isspace are undefined
    // for negative values.
    if (!std::isalnum(c) && c != '+' && c != '/' && c != '=' && !std::isspace(c)) return false;
  }
  *text = value;
  return true;
}

int ListAttachedImages(std::vector<AttachedImage>* out) {
  if (!out) return kDiskImageBadArguments;
  out->clear();
  int dirFd = -1;
  // Passing false for `create` means that listing leaves no folder behind.
  int st = openTrustedFolder(false, &dirFd);
  if (st == kDiskImageNotAttached) return kDiskImageOk;  // nothing was ever attached
  if (st != kDiskImageOk) return st;
  st = loadFrom(dirFd, out);
  ::close(dirFd);
  return st;
}

// Works as ListAttachedImages does, but also accepts a folder owned by `user`, so root can list
// what that user attached.
int ListAttachedImagesOfUser(uid_t user, std::vector<AttachedImage>* out) {
  if (!out) return kDiskImageBadArguments;
  out->clear();
  int dirFd = -1;
  int st = openTrustedFolder(false, &dirFd, user);
  if (st == kDiskImageNotAttached) return kDiskImageOk;
  if (st != kDiskImageOk) return st;
  st = loadFrom(dirFd, out);
  ::close(dirFd);
  return st;
}

std::string AttachedImagesPlist(const std::vector<AttachedImage>& images) {
  PlistValue root;
  root.kind = PlistValue::kDict;
  PlistValue list;
  list.kind = PlistValue::kArray;
  for (const AttachedImage& a : images) {
    PlistValue entity;
    entity.kind = PlistValue::kDict;
    entity.dict["dev-entry"] = str(a.devEntry);
    entity.dict["mount-point"] = str(a.mountPoint);
    PlistValue entities;
    entities.kind = PlistValue::kArray;
    entities.array.push_back(entity);
    PlistValue image;
    image.kind = PlistValue::kDict;
    image.dict["image-path"] = str(a.imagePath);
    // Both numbers are left out when both are 0; number() reads the absent keys back as 0.
    if (a.imageDevice != 0 || a.imageInode != 0) {
      image.dict["image-device"] = integer(a.imageDevice);
      image.dict["image-inode"] = integer(a.imageInode);
    }
    if (a.hasProductDetails) image.dict["image-product-details"] = str(a.productDetails);
    image.dict["system-entities"] = entities;
    list.array.push_back(image);
  }
  root.dict["images"] = list;
  return WritePlist(root);
}

int AttachRecordStore::open() {
  // A store that is already open keeps its lock, so a repeated call neither waits nor opens
  // anything.
  if (dirFd_.get() >= 0) return kDiskImageOk;
  int dirFd = -1;
  int st = openTrustedFolder(true, &dirFd);
  if (st != kDiskImageOk) return st;
  // The lock has a file of its own because save() replaces the records file by a rename, and a
  // lock on that file would stay with the replaced one.
  const std::string lockName = recordsLocation().file + ".lock";
  int lockFd = ::openat(dirFd, lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lockFd < 0) {
    ::close(dirFd);
    return kDiskImageIoError;
  }
  // Waits until any other holder lets go; a signal that interrupts the wait only starts it again.
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lockFd);
      ::close(dirFd);
      return kDiskImageIoError;
    }
  }
  // The members are set only once the lock is held, so a valid dirFd_ tells load() and save() that
  // open() succeeded.
  dirFd_.reset(dirFd);
  lockFd_.reset(lockFd);
  return kDiskImageOk;
}

int AttachRecordStore::load(std::vector<AttachedImage>* out) const {
  if (dirFd_.get() < 0 || !out) return kDiskImageBadArguments;
  return loadFrom(dirFd_.get(), out);
}

// Writes the whole list to a temporary file in the same folder and renames it over the old one, so
// a reader without the lock sees either the old list or the new one, not a partial file. On
// failure the old file stays.
int AttachRecordStore::save(const std::vector<AttachedImage>& images) const {
  if (dirFd_.get() < 0) return kDiskImageBadArguments;
  const std::string text = AttachedImagesPlist(images);
  const std::string file = recordsLocation().file, temp = file + ".tmp";
  ::unlinkat(dirFd_.get(), temp.c_str(), 0);
  // O_EXCL needs the name to be free, hence the unlink above, which clears what an interrupted
  // save may have left.
  int fd = ::openat(dirFd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
  if (fd < 0) return kDiskImageIoError;
  bool ok = WriteAllToFd(fd, text);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the condition so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::renameat(dirFd_.get(), temp.c_str(), dirFd_.get(), file.c_str()) == 0)
    return kDiskImageOk;
  ::unlinkat(dirFd_.get(), temp.c_str(), 0);
  return kDiskImageIoError;
}

}  // namespace zzplatform
