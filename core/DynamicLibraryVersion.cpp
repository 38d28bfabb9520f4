/*
 * Reads the bundle version embedded in a dynamic library by mapping the file and finding its
 * __info_plist section. The first four bytes choose the path: a 64-bit Mach-O image is walked
 * through its load commands, an ELF file is searched by section name, and a universal file is
 * mapped again and its first slice walked like a single image. The routes meet in the same
 * property-list parser, which fills the version. Offsets taken from Mach-O data are checked
 * against the file size before bytes are read there.
 */
#include "core/DynamicLibraryVersion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/ElfSectionReader.h"
#include "core/Logger.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/FdGuard.h"
#include "platform/PlistReader.h"
#include "core/ByteRange.h"

namespace zevozo {

namespace {

// These log as the file helpers they belong with.
constexpr const char* kDynamicLibraryVersionComponent = "FileUtils";

// Magics are compared as little-endian reads. A universal file starts with the bytes ca fe ba be,
// which read that way give 0xbebafeca, so the swapped constant is the one such a file matches.
constexpr uint32_t kMachO64Magic = 0xfeedfacf;
constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagicSwapped = 0xbebafeca;
constexpr uint32_t kSegment64 = 0x19;
constexpr uint64_t kMachHeader64Size = 32;
constexpr uint64_t kSegmentCommandSize = 72;
constexpr uint64_t kSectionSize = 80;
// The first architecture record follows the 4-byte magic and the 4-byte record count, hence offset
// 8.
constexpr uint64_t kFatArchOffset = 8;
constexpr uint64_t kFatArchSize = 20;

// The whole file, mapped read-only and private; released on every way out.
class MappedFile {
 public:
  MappedFile() = default;
  // Not copyable: two objects holding the same mapping would both unmap it.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    // data_ is set only after a successful mmap, so a failed open leaves nothing to unmap even
    // though size_ may already be set. The descriptor belongs to fd_.
    if (data_) ::munmap(data_, static_cast<size_t>(size_));
  }

  bool open(const std::string& path, Logger* logger) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_.get() < 0) {
      ZevozoLogTo(logger, kLogError, kDynamicLibraryVersionComponent,
                  "Error Failed open the dylib %s while getting its version", path.c_str());
      return false;
    }
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) {
      ZevozoLogTo(logger, kLogError, kDynamicLibraryVersionComponent,
                  "Error Failed to fstat file '%s' while getting its version", path.c_str());
      return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is sent down the same failure path without the
    // call.
    void* p = size_ > 0
                  ? ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_.get(), 0)
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
      ZevozoLogTo(logger, kLogError, kDynamicLibraryVersionComponent,
                  "Error Failed map the dylib %s while getting its version", path.c_str());
      return false;
    }
    data_ = static_cast<unsigned char*>(p);
    return true;
  }

  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }

  // Puts the value together byte by byte, so neither the alignment of the offset nor the byte
  // order of the host matters. Out of range gives false and leaves out unwritten.
  bool le32(uint64_t at, uint32_t* out) const {
    if (!RangeFits(at, 4, size_)) return false;
    *out = uint32_t{data_[at]} | uint32_t{data_[at + 1]} << 8 | uint32_t{data_[at + 2]} << 16 |
           uint32_t{data_[at + 3]} << 24;
    return true;
  }
  bool le64(uint64_t at, uint64_t* out) const {
    uint32_t lo, hi;
    if (!le32(at, &lo) || !le32(at + 4, &hi)) return false;
    *out = uint64_t{hi} << 32 | lo;
    return true;
  }
  // Reads little-endian and swaps: the bytes 00 00 40 00 first give 0x00400000, then 0x00004000,
  // which is 16384.
  bool be32(uint64_t at, uint32_t* out) const {
    if (!le32(at, out)) return false;
    *out = __builtin_bswap32(*out);
    return true;
  }
  // A 16-byte, NUL-padded name field equals want.
  bool nameIs(uint64_t at, const char* want) const {
    if (!RangeFits(at, 16, size_)) return false;
    // One byte longer than the field, because a name that uses all 16 characters has no NUL of its
    // own in the file.
    char field[17] = {};
    std::memcpy(field, data_ + at, 16);
    return std::strcmp(field, want) == 0;
  }
  std::string name16(uint64_t at) const {
    if (!RangeFits(at, 16, size_)) return "";
    char field[17] = {};
    std::memcpy(field, data_ + at, 16);
    return field;
  }

 private:
  zzplatform::FdGuard fd_;
  unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
};

// Reads CFBundleVersion from property-list bytes; version is written only on success.
bool versionFromPlist(const unsigned char* bytes, uint64_t length, VersionParts& version) {
  // A section holding a C string carries its terminating NUL (and maybe padding).
  const void* nul = std::memchr(bytes, '\0', static_cast<size_t>(length));
  // The text handed to the parser stops at the first NUL: a 512-byte section with a NUL at index
  // 500 gives 500 bytes. Without a NUL the whole section is used.
  const size_t textLength =
      nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - bytes)
          : static_cast<size_t>(length);
  zzplatform::PlistValue plist;
  if (!zzplatform::ParsePlist(std::string(reinterpret_cast<const char*>(bytes), textLength),
                              &plist) ||
      plist.kind != zzplatform::PlistValue::kDict)
    return false;
  const zzplatform::PlistValue* v = plist.find("CFBundleVersion");
  // A version stored as another property-list type counts as not found, and the caller's value
  // stays as it was.
  if (!v || v->kind != zzplatform::PlistValue::kString) return false;
  StringUtils::parseVersionParts(v->text, version);
  return true;
}

// Walks the load commands of the 64-bit image that starts at base. verbose adds
// the per-command lines that the universal reader logs.
bool versionFromLoadCommands(const MappedFile& f, uint64_t base, bool verbose, Logger* logger,
                             VersionParts& version) {
  // base is 0 for a single image and the slice's offset for a universal file; header fields are
  // read relative to it.
  uint32_t ncmds;
  if (!RangeFits(base, kMachHeader64Size, f.size()) || !f.le32(base + 16, &ncmds)) return false;
  uint64_t pos = base + kMachHeader64Size;
  // A huge ncmds cannot keep the loop running for long: each pass that continues moves pos
  // forward, and the first read past the end of the file returns false.
  for (uint32_t i = 0; i < ncmds; ++i) {
    uint32_t cmd, cmdsize;
    if (!f.le32(pos, &cmd) || !f.le32(pos + 4, &cmdsize)) return false;
    if (verbose)
      ZevozoLogTo(logger, kLogInfo, kDynamicLibraryVersionComponent, "Type of load command 0x%x",
                  cmd);
    if (cmd == kSegment64 && cmdsize != 0) {
      uint32_t nsects;
      if (!RangeFits(pos, kSegmentCommandSize, f.size()) || !f.le32(pos + 64, &nsects))
        return false;
      if (verbose)
        ZevozoLogTo(logger, kLogInfo, kDynamicLibraryVersionComponent,
                    "Segment loaded: %s and it contains sections: %u", f.name16(pos + 8).c_str(),
                    nsects);
      if (f.nameIs(pos + 8, "__TEXT") && nsects > 0) {
        const uint64_t first = pos + kSegmentCommandSize;
        for (uint64_t s = 0; s < nsects; ++s) {
          const uint64_t rec = first + s * kSectionSize;
          // Checked for each record, since nsects comes from the file and may promise more records
          // than there are bytes.
          if (!RangeFits(rec, kSectionSize, f.size())) return false;
          if (!f.nameIs(rec, "__info_plist")) continue;
          uint64_t size;
          uint32_t offset;
          if (!f.le64(rec + 40, &size) || !f.le32(rec + 48, &offset)) return false;
          // The section's offset counts from the start of its image, not of the file: a slice at
          // 16384 with offset 4096 puts the text at 20480.
          const uint64_t start = base + offset;
          if (!RangeFits(start, size, f.size())) return false;
          // A section whose text does not yield a version does not end the search; the following
          // records are still tried.
          if (versionFromPlist(f.data() + start, size, version)) return true;
        }
        // The next command is located from the section count here, not from cmdsize: with two
        // sections it lies 72 + 2 * 80 = 232 bytes after this one.
        pos = first + uint64_t{nsects} * kSectionSize;
        continue;
      }
    }
    // A zero cmdsize is not advanced past: every remaining step would read this
    // same command again, so nothing more can be found.
    if (cmdsize == 0) return false;
    pos += cmdsize;
  }
  return false;
}

// Logs the outcome and passes found through, so callers can return it directly. A failed open does
// not come here, as it has logged its own error.
bool finish(bool found, const std::string& path, Logger* logger) {
  if (found)
    ZevozoLogTo(logger, kLogInfo, kDynamicLibraryVersionComponent,
                "Version for the dylib %s successfully obtained", path.c_str());
  else
    ZevozoLogTo(logger, kLogError, kDynamicLibraryVersionComponent,
                "Error Failed to get the dylib %s  version", path.c_str());
  return found;
}

bool versionFromElf(const MappedFile& f, VersionParts& version) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!ElfSectionReader::findSections(f.data(), f.size(), "__info_plist", &ranges)) return false;
  // Several sections may carry the name; they are tried in the order found until one parses.
  for (const auto& [offset, length] : ranges)
    if (versionFromPlist(f.data() + offset, length, version)) return true;
  return false;
}

}  // namespace

bool DynamicLibraryVersion::getDynamicLibraryVersion(const std::string& path, VersionParts& version,
                                                     Logger* logger) {
  bool found = false;
  {
    MappedFile f;
    if (!f.open(path, logger)) return false;
    uint32_t magic = 0;
    // The result is not needed: in a file shorter than 4 bytes magic stays 0, which matches none
    // of the constants.
    f.le32(0, &magic);
    if (magic == kFatMagic || magic == kFatMagicSwapped) {
      ZevozoLogTo(
          logger, kLogInfo, kDynamicLibraryVersionComponent,
          "Dynamic library is universal so calling the GetUniversalDynamicLibraryVersion method");
    } else if (magic == kMachO64Magic) {
      found = versionFromLoadCommands(f, 0, false, logger, version);
      return finish(found, path, logger);
    } else if (ElfSectionReader::isElf(f.data(), f.size())) {
      found = versionFromElf(f, version);
      return finish(found, path, logger);
    } else {
      return finish(false, path, logger);
    }
  }
  // The mapping is released before the universal reader maps the file again.
  return GetUniversalDynamicLibraryVersion(path, version, logger);
}

bool DynamicLibraryVersion::GetUniversalDynamicLibraryVersion(const std::string& path,
                                                              VersionParts& version,
                                                              Logger* logger) {
  MappedFile f;
  if (!f.open(path, logger)) return false;
  bool found = false;
  uint32_t sliceOffset, magic;
  // The slice offset is the third 4-byte field of the record, so it is read at 8 + 8 = 16. The
  // universal header is big-endian while the slice's own magic is read little-endian. If one of
  // these reads fails, magic is not looked at and found stays false.
  if (RangeFits(kFatArchOffset, kFatArchSize, f.size()) &&
      f.be32(kFatArchOffset + 8, &sliceOffset) && f.le32(sliceOffset, &magic)) {
    // Only the first slice is examined; when it is not a 64-bit image its magic is logged and the
    // call ends as not found.
    if (magic != kMachO64Magic)
      ZevozoLogTo(logger, kLogError, kDynamicLibraryVersionComponent,
                  "magic value of dylib not matched %x", magic);
    else
      found = versionFromLoadCommands(f, sliceOffset, true, logger, version);
  }
  return finish(found, path, logger);
}

}  // namespace zevozo
