#include "packages/ZipEntryLayout.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/FdIo.h"

namespace zzpackages {

namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kDirectorySignatureSignature = 0x05054b50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kDataDescriptorFlag = 0x8;

uint16_t layoutLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

bool readAt(int fd, uint64_t archiveSize, uint64_t offset, size_t size, unsigned char* out) {
  if (offset > archiveSize || size > archiveSize - offset) return false;
  return zzplatform::ReadFullyAt(fd, out, size, offset);
}

// The 64-bit sizes of a local header whose 32-bit field holds all ones, from
// its zip64 extra field (uncompressed first, each only when its field is all
// ones); false when the field is missing or too short.
bool localZip64Sizes(int fd, uint64_t archiveSize, uint64_t extraOffset, uint16_t extraLength,
                     uint64_t& uncompressed, uint64_t& compressed) {
  std::vector<unsigned char> extra(extraLength);
  if (!readAt(fd, archiveSize, extraOffset, extraLength, extra.data())) return false;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const uint16_t id = layoutLe16(&extra[at]);
    const uint16_t size = layoutLe16(&extra[at + 2]);
    if (at + 4 + size > extra.size()) return false;
    if (id == kZip64ExtraId) {
      size_t field = at + 4;
      const size_t fieldEnd = at + 4 + size;
      for (uint64_t* value : {&uncompressed, &compressed}) {
        if (*value != 0xFFFFFFFFu) continue;
        if (field + 8 > fieldEnd) return false;
        *value = le64(&extra[field]);
        field += 8;
      }
      return true;
    }
    at += 4 + size;
  }
  return false;
}

// One reading of an entry: the local header's name, CRC and sizes are the
// central record's, so no reader that trusts the local header can get other
// bytes or another file out of the archive. A local header that defers to a
// data descriptor (flag bit 3) may leave any of the three 0: writers that
// stream their output know the uncompressed size of a file before its CRC and
// compressed size, and write what they know. Each field is judged on its own,
// all ones standing for the value in the local zip64 extra field.
bool localHeaderAgrees(int fd, uint64_t archiveSize, uint64_t centralRecordOffset, uint64_t local,
                       const unsigned char* header, const ZipEntryLayout& record) {
  const bool deferred = (layoutLe16(header + 6) & kDataDescriptorFlag) != 0;
  const uint32_t crc = le32(header + 14);
  uint64_t compressed = le32(header + 18);
  uint64_t uncompressed = le32(header + 22);
  const uint16_t nameLength = layoutLe16(header + 26);
  const uint16_t extraLength = layoutLe16(header + 28);
  if ((compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu) &&
      !localZip64Sizes(fd, archiveSize, local + 30 + nameLength, extraLength, uncompressed,
                       compressed))
    return false;
  auto agrees = [deferred](uint64_t local, uint64_t central) {
    return local == central || (deferred && local == 0);
  };
  if (!agrees(crc, record.crc) || !agrees(compressed, record.compressedSize) ||
      !agrees(uncompressed, record.uncompressedSize))
    return false;
  std::string centralName(nameLength, '\0');
  std::string localName(nameLength, '\0');
  return readAt(fd, archiveSize, centralRecordOffset + 46, nameLength,
                reinterpret_cast<unsigned char*>(centralName.data())) &&
         readAt(fd, archiveSize, local + 30, nameLength,
                reinterpret_cast<unsigned char*>(localName.data())) &&
         centralName == localName;
}

}  // namespace

bool readZipCentralRecord(int fd, uint64_t archiveSize, uint64_t centralRecordOffset,
                          ZipEntryLayout& layout, std::string& error) {
  unsigned char central[46];
  if (!readAt(fd, archiveSize, centralRecordOffset, sizeof central, central) ||
      le32(central) != kCentralSignature) {
    error = "central directory record unreadable";
    return false;
  }
  uint64_t compressed = le32(central + 20);
  uint64_t uncompressed = le32(central + 24);
  uint64_t local = le32(central + 42);
  const uint16_t nameLength = layoutLe16(central + 28);
  const uint16_t extraLength = layoutLe16(central + 30);
  if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu || local == 0xFFFFFFFFu) {
    std::vector<unsigned char> extra(extraLength);
    if (!readAt(fd, archiveSize, centralRecordOffset + 46 + nameLength, extraLength,
                extra.data())) {
      error = "central directory extra field unreadable";
      return false;
    }
    bool found = false;
    for (size_t at = 0; at + 4 <= extra.size();) {
      const uint16_t id = layoutLe16(&extra[at]);
      const uint16_t size = layoutLe16(&extra[at + 2]);
      if (at + 4 + size > extra.size()) break;
      if (id == kZip64ExtraId) {
        // The 64-bit values stand in this order, each only when its 32-bit field is all ones.
        size_t field = at + 4;
        const size_t fieldEnd = at + 4 + size;
        auto take = [&](uint64_t& value) {
          if (value != 0xFFFFFFFFu) return true;
          if (field + 8 > fieldEnd) return false;
          value = le64(&extra[field]);
          field += 8;
          return true;
        };
        if (!take(uncompressed) || !take(compressed) || !take(local)) {
          error = "zip64 extra field too short";
          return false;
        }
        found = true;
        break;
      }
      at += 4 + size;
    }
    if (!found) {
      error = "zip64 extra field missing";
      return false;
    }
  }
  if (local > archiveSize || compressed > archiveSize - local) {
    error = "entry outside the archive";
    return false;
  }
  layout = ZipEntryLayout{};
  layout.localHeaderOffset = local;
  layout.compressedSize = compressed;
  layout.uncompressedSize = uncompressed;
  layout.crc = le32(central + 16);
  layout.method = layoutLe16(central + 10);
  layout.flags = layoutLe16(central + 8);
  layout.nameLength = nameLength;
  return true;
}

bool readZipEntryLayout(int fd, uint64_t archiveSize, uint64_t centralRecordOffset,
                        ZipEntryLayout& layout, std::string& error) {
  ZipEntryLayout record;
  if (!readZipCentralRecord(fd, archiveSize, centralRecordOffset, record, error)) return false;
  const uint64_t local = record.localHeaderOffset;
  const uint64_t compressed = record.compressedSize;
  unsigned char header[30];
  if (!readAt(fd, archiveSize, local, sizeof header, header) || le32(header) != kLocalSignature) {
    error = "local header unreadable";
    return false;
  }
  if (layoutLe16(header + 8) != record.method || layoutLe16(header + 26) != record.nameLength ||
      !localHeaderAgrees(fd, archiveSize, centralRecordOffset, local, header, record)) {
    error = "local header disagrees with the central directory";
    return false;
  }
  const uint64_t dataOffset = local + 30 + layoutLe16(header + 26) + layoutLe16(header + 28);
  if (dataOffset > archiveSize || compressed > archiveSize - dataOffset) {
    error = "entry data outside the archive";
    return false;
  }
  layout = record;
  layout.dataOffset = dataOffset;
  layout.localExtraOffset = local + 30 + layoutLe16(header + 26);
  layout.localExtraLength = layoutLe16(header + 28);
  return true;
}

bool readZipCentralNames(int fd, uint64_t archiveSize, uint64_t firstRecordOffset,
                         uint64_t maxRecords, std::vector<ZipCentralName>& names,
                         std::string& error) {
  names.clear();
  uint64_t at = firstRecordOffset;
  while (true) {
    unsigned char record[46];
    if (!readAt(fd, archiveSize, at, 4, record)) {
      error = "central directory ends without an end record";
      return false;
    }
    const uint32_t signature = le32(record);
    if (signature == kEndSignature || signature == kZip64EndSignature ||
        signature == kDirectorySignatureSignature) {
      return true;
    }
    if (signature != kCentralSignature || !readAt(fd, archiveSize, at, sizeof record, record)) {
      error = "central directory record unreadable";
      return false;
    }
    if (names.size() > maxRecords) return true;  // more than enough to disagree
    const uint16_t nameLength = layoutLe16(record + 28);
    std::string name(nameLength, '\0');
    if (!readAt(fd, archiveSize, at + 46, nameLength, reinterpret_cast<unsigned char*>(name.data()))) {
      error = "central directory record unreadable";
      return false;
    }
    names.push_back({std::move(name), (le32(record + 38) >> 16) & 0xFFFF});
    at += 46 + static_cast<uint64_t>(nameLength) + layoutLe16(record + 30) + layoutLe16(record + 32);
  }
}

namespace {

constexpr uint64_t kEndRecordSize = 22, kLocatorSize = 20, kZip64EndRecordSize = 56;
constexpr uint32_t kLocatorSignature = 0x07064b50;
// minizip looks for its signatures in the archive's last 64 KiB - 1.
constexpr uint64_t kMinizipSearch = 0xFFFF;

// The last zip64 locator signature in the archive's tail, as minizip finds
// it, and where that locator points when minizip would follow it (disk 0 of 1
// disks, a record offset other than 0). False when there is none to follow.
bool minizipLocatorTarget(int fd, uint64_t archiveSize, uint64_t& target) {
  const uint64_t window = std::min(archiveSize, kMinizipSearch);
  std::vector<unsigned char> tail(window);
  if (window < 4 || !readAt(fd, archiveSize, archiveSize - window, tail.size(), tail.data()))
    return false;
  size_t at = tail.size() - 3;
  do {
    if (at-- == 0) return false;
  } while (le32(&tail[at]) != kLocatorSignature);
  const uint64_t position = archiveSize - window + at;
  unsigned char locator[kLocatorSize];
  if (position == 0 || !readAt(fd, archiveSize, position, sizeof locator, locator) ||
      le32(locator + 4) != 0 || le32(locator + 16) != 1) {
    return false;
  }
  target = le64(locator + 8);
  return target != 0;
}

}  // namespace

bool readZipEndRecords(int fd, uint64_t archiveSize, ZipEndRecords& records, std::string& error) {
  const uint64_t window = std::min<uint64_t>(archiveSize, kZipTailSize);
  std::vector<unsigned char> tail(window);
  if (archiveSize < kEndRecordSize ||
      !readAt(fd, archiveSize, archiveSize - window, tail.size(), tail.data())) {
    error = "no end record";
    return false;
  }
  // The last signature counts, as minizip reads it.
  size_t at = tail.size() - kEndRecordSize + 1;
  do {
    if (at-- == 0) {
      error = "no end record";
      return false;
    }
  } while (le32(&tail[at]) != kEndSignature);
  ZipEndRecords found;
  found.endRecord = archiveSize - window + at;
  found.record = found.endRecord;
  found.entries = layoutLe16(&tail[at + 10]);
  found.directorySize = le32(&tail[at + 12]);
  found.directoryOffset = le32(&tail[at + 16]);
  // All ones in a field hands it to the zip64 end record.
  const bool deferred = found.directoryOffset == 0xFFFFFFFFu || found.entries == 0xFFFF ||
                        found.directorySize == 0xFFFFFFFFu;
  const uint64_t endRecord = found.endRecord;
  unsigned char locator[kLocatorSize];
  unsigned char record[kZip64EndRecordSize];
  if (endRecord >= kLocatorSize &&
      readAt(fd, archiveSize, endRecord - kLocatorSize, kLocatorSize, locator) &&
      le32(locator) == kLocatorSignature) {
    const uint64_t zip64End = le64(locator + 8);
    if (zip64End <= endRecord - kLocatorSize &&
        endRecord - kLocatorSize - zip64End >= kZip64EndRecordSize &&
        readAt(fd, archiveSize, zip64End, kZip64EndRecordSize, record) &&
        le32(record) == kZip64EndSignature) {
      found.zip64 = true;
      found.record = zip64End;
      found.entries = le64(record + 24);
      found.directorySize = le64(record + 40);
      found.directoryOffset = le64(record + 48);
    } else if (deferred) {
      error = "the zip64 end record is unreadable";
      return false;
    }
  } else if (deferred) {
    error = "the end record defers to a zip64 end record that is not there";
    return false;
  }
  if (found.directoryOffset > endRecord) {
    error = "the directory's offset lies past the end record";
    return false;
  }
  records = found;
  return true;
}

bool readZipDirectoryOffset(int fd, uint64_t archiveSize, uint64_t& offset, std::string& error) {
  ZipEndRecords records;
  if (!readZipEndRecords(fd, archiveSize, records, error)) return false;
  offset = records.directoryOffset;
  return true;
}

std::vector<uint64_t> zipEndRecordTargets(int fd, uint64_t archiveSize) {
  std::vector<uint64_t> targets;
  uint64_t target = 0;
  if (minizipLocatorTarget(fd, archiveSize, target)) targets.push_back(target);
  ZipEndRecords records;
  std::string error;
  unsigned char locator[kLocatorSize];
  // The end record's own locator, whatever the zip64 end record's bytes say now.
  if (readZipEndRecords(fd, archiveSize, records, error) && records.endRecord >= kLocatorSize &&
      readAt(fd, archiveSize, records.endRecord - kLocatorSize, kLocatorSize, locator) &&
      le32(locator) == kLocatorSignature) {
    targets.push_back(le64(locator + 8));
  }
  return targets;
}

bool zipReadOneWay(int fd, uint64_t archiveSize, const ZipEndRecords& records, std::string& error) {
  // minizip takes the zip64 end record its locator names whenever the bytes
  // there begin with that record's signature, and the end record otherwise.
  uint64_t target = 0;
  unsigned char signature[4];
  const bool zip64 = minizipLocatorTarget(fd, archiveSize, target) &&
                     readAt(fd, archiveSize, target, sizeof signature, signature) &&
                     le32(signature) == kZip64EndSignature;
  const uint64_t record = zip64 ? target : records.endRecord;
  if (zip64 != records.zip64 || record != records.record) {
    error = "the archive names two end records: the " +
            std::string(zip64 ? "zip64 end record" : "end record") + " at " +
            std::to_string(record) + " and the " +
            std::string(records.zip64 ? "zip64 end record" : "end record") + " at " +
            std::to_string(records.record);
    return false;
  }
  // minizip takes any bytes between the directory's end and this record for
  // bytes before the archive, and reads every record that much further on.
  if (records.directoryOffset > record || record - records.directoryOffset != records.directorySize) {
    error = "the directory (" + std::to_string(records.directorySize) + " bytes at " +
            std::to_string(records.directoryOffset) + ") does not end where its end record begins (" +
            std::to_string(record) + ")";
    return false;
  }
  return true;
}

}  // namespace zzpackages
