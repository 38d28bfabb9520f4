#pragma once
// The records of the disk images attached by the hdiutil stand-in. They are
// the file AttachedImageRecordsPath() names (Volumes.h: a setting, else under the
// root prefix), holding the very document `hdiutil info -plist` prints, which
// is also what the mounted-volumes layer lists as removable volumes.
//
// The records decide what detach deletes and which image a volume came from,
// so they are used only from a folder that no one else can write: owned by the
// caller or by root (by root only when the caller is root), without group or
// other write bits, and not a link.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DiskImageFormat.h"  // status codes
#include "platform/FdGuard.h"

namespace zzplatform {

struct AttachedImage {
  std::string imagePath;   // the image file, absolute, links resolved
  std::string mountPoint;  // absolute, normalised, as given to attach
  std::string devEntry;    // "/dev/disk<N>", unique among the records
  // The image file as attach opened it ("image-device", "image-inode"); 0 in
  // records that lack them. Whoever deletes an image by its path checks that
  // the path still names this file.
  uint64_t imageDevice = 0;
  uint64_t imageInode = 0;
  // The image's "ProductDetails" text as attach read it from the image it
  // unpacked ("image-product-details"), so that nobody reads it again from a
  // file the user may have replaced since. Attach always records it (empty when
  // the image has none, or none that is Base64 text); records of older attaches
  // lack it (hasProductDetails false).
  bool hasProductDetails = false;
  std::string productDetails = std::string();
};

// The text between the first "<string>" after "<key>ProductDetails</key>" and the
// next "</string>" of an image's property list; false when there is none or it is
// not Base64 text (letters, digits, "+", "/", "=" and white space).
bool ProductDetailsOfPropertyList(const std::string& xml, std::string* text);

// The attached images in attach order; an empty list when nothing was ever
// attached. kDiskImageOk, kDiskImageUntrustedRecords or kDiskImageBadFormat.
int ListAttachedImages(std::vector<AttachedImage>* out);

// The same, also from a records folder that `user` owns (the images that user
// attached, seen by root working for that user). Only for reading what such an
// image holds: what is detached or deleted is never decided from these.
int ListAttachedImagesOfUser(uid_t user, std::vector<AttachedImage>* out);

// The `hdiutil info -plist` document, which is also the records file: a dict
// whose "images" array holds, per image, "image-path" and "system-entities"
// (one dict with "dev-entry" and "mount-point").
std::string AttachedImagesPlist(const std::vector<AttachedImage>& images);

// Exclusive access for changing the records: open() takes a lock that is held
// until the store is destroyed, so attach and detach calls in several processes
// never lose each other's records.
class AttachRecordStore {
 public:
  AttachRecordStore() = default;
  AttachRecordStore(const AttachRecordStore&) = delete;
  AttachRecordStore& operator=(const AttachRecordStore&) = delete;

  // Creates the folder when missing, checks it (see above) and locks it.
  int open();
  int load(std::vector<AttachedImage>* out) const;
  // Replaces the records file atomically.
  int save(const std::vector<AttachedImage>& images) const;

 private:
  FdGuard dirFd_;
  FdGuard lockFd_;  // closed first, as declared last: closing releases the lock
};

}  // namespace zzplatform
