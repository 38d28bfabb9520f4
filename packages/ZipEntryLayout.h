#pragma once
// Where an entry's bytes lie in a ZIP archive, read from its central-directory
// record (the position minizip reports for the current entry) and its local
// header. Used to refuse archives whose entries share bytes with each other or
// with the central directory: such overlaps are how small archives unpack to
// huge outputs.

#include <cstdint>
#include <string>

namespace zzpackages {

struct ZipEntryLayout {
  uint64_t localHeaderOffset = 0;
  uint64_t dataOffset = 0;  // first byte after the local header, name and extra field
  uint64_t compressedSize = 0;
  uint64_t end() const { return dataOffset + compressedSize; }
};

// The central-directory record at `centralRecordOffset` alone: the entry's
// local-header offset and compressed size (dataOffset stays 0). It needs no
// byte of the entry itself, which a partial download may not hold yet.
bool readZipCentralRecord(int fd, uint64_t archiveSize, uint64_t centralRecordOffset,
                          ZipEntryLayout& layout, std::string& error);

// Reads the central-directory record at `centralRecordOffset` of the archive
// open at `fd` and the local header it points to. Every offset is checked
// against the archive's size `archiveSize`; false with `error` otherwise.
bool readZipEntryLayout(int fd, uint64_t archiveSize, uint64_t centralRecordOffset,
                        ZipEntryLayout& layout, std::string& error);

}  // namespace zzpackages
