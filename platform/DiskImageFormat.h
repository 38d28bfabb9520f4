#pragma once
// The project's own disk-image format, read and written by the hdiutil stand-in:
//
//   [payload archive][XML property list][trailer: the last 512 bytes]
//
// Trailer (all numbers big-endian):
//     0   4  magic "ZZDI"
//     4   4  format version (1)
//     8   4  trailer size (512)
//    16   8  offset of the payload archive
//    24   8  length of the payload archive
//   216   8  offset of the XML property list
//   224   8  length of the XML property list
//   other bytes are zero.
// The property-list fields sit where the installer's embedded-product-details
// reader looks for them, so that reader needs nothing but those two numbers.
//
// Payload archive:
//   "ZZPAYLD1" then entries, then one end entry:
//   type (1 byte: 'd' folder, 'f' file, 'l' symbolic link, 'e' end)
//   mode (4, permission bits), name length (4), name (relative, '/'-separated),
//   data length (8), data (file contents or link target; empty for a folder).

#include <cstddef>
#include <cstdint>
#include <string>

namespace zzplatform {

enum DiskImageStatus {
  kDiskImageOk = 0,
  kDiskImageBadArguments = 1,
  kDiskImageIoError = 2,           // open, read, write or create failed
  kDiskImageBadFormat = 3,         // not an image of this format, or a range outside the file
  kDiskImageUnsafeEntry = 4,       // a payload entry that would land outside the mount point
  kDiskImageBusy = 5,              // the image or the mount point is attached already
  kDiskImageNotAttached = 6,       // detach of something that is not attached
  kDiskImageUntrustedRecords = 7,  // the attach records folder may be written by others
};

constexpr uint64_t kDiskImageTrailerSize = 512;
constexpr size_t kTrailerPayloadOffsetAt = 16;
constexpr size_t kTrailerPayloadLengthAt = 24;
constexpr size_t kTrailerPlistOffsetAt = 216;
constexpr size_t kTrailerPlistLengthAt = 224;
constexpr uint32_t kDiskImageFormatVersion = 1;
constexpr char kDiskImageMagic[4] = {'Z', 'Z', 'D', 'I'};
constexpr char kPayloadMagic[8] = {'Z', 'Z', 'P', 'A', 'Y', 'L', 'D', '1'};
// Property lists above this size are refused (the plist reader's own limit).
constexpr uint64_t kMaxImagePlistLength = 64ull * 1024 * 1024;

struct DiskImageTrailer {
  uint64_t payloadOffset = 0;
  uint64_t payloadLength = 0;
  uint64_t plistOffset = 0;
  uint64_t plistLength = 0;
};

uint32_t ReadBigEndian32(const unsigned char* p);
uint64_t ReadBigEndian64(const unsigned char* p);
void WriteBigEndian32(unsigned char* p, uint32_t v);
void WriteBigEndian64(unsigned char* p, uint64_t v);

// Fills the 512 bytes at out.
void EncodeDiskImageTrailer(const DiskImageTrailer& trailer, unsigned char* out);

// Reads the 512 bytes at in, taken from a file of fileSize bytes. kDiskImageOk when
// the magic and version match and both ranges lie inside the file before the
// trailer (checked without overflow); kDiskImageBadFormat otherwise.
int DecodeDiskImageTrailer(const unsigned char* in, uint64_t fileSize, DiskImageTrailer* out);

// True when [offset, offset + length) lies inside [0, limit), without overflow.
bool RangeInside(uint64_t offset, uint64_t length, uint64_t limit);

}  // namespace zzplatform
