#pragma once
// Unpacks the payload archive of a disk image (format in DiskImageFormat.h)
// into a folder, refusing anything that could land outside it:
//   - names must be relative, '/'-separated, with no empty, "." or ".." part;
//   - every folder on the way is opened without following links, so a link
//     unpacked earlier cannot redirect a later entry;
//   - a link's target must be relative and may climb ("..") only at its start
//     and no higher than the folder it sits in reaches;
//   - nothing that exists is replaced (a repeated name is refused);
//   - only permission bits are kept, without set-id and sticky bits, and with
//     every write bit removed once the whole payload is in place (folders
//     keep their owner's read and search bits).
// Any refusal stops the unpacking; the caller removes what was written.

#include <cstdint>
#include <string>
#include <vector>

namespace zzplatform {

class PayloadUnpacker {
 public:
  // The archive is the byte range [offset, offset + length) of the open file fd.
  PayloadUnpacker(int fd, uint64_t offset, uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}

  // Unpacks into the folder open as rootFd (left open; its own mode becomes
  // read-only too). kDiskImageOk, kDiskImageBadFormat, kDiskImageUnsafeEntry
  // or kDiskImageIoError, with a reason in *error.
  int unpackInto(int rootFd, std::string* error);

  // Exposed for tests: the name rule and the link rule above.
  static bool SplitEntryName(const std::string& name, std::vector<std::string>* parts);
  static bool LinkTargetStaysInside(const std::string& target, size_t linkFolderDepth);

 private:
  bool readAt(uint64_t pos, void* buf, uint64_t size) const;

  int fd_;
  uint64_t offset_;
  uint64_t length_;
};

}  // namespace zzplatform
