#pragma once
// Where an entry's bytes lie in a ZIP archive, read from its central-directory
// record (the position minizip reports for the current entry) and its local
// header. Used to refuse archives whose entries share bytes with each other or
// with the central directory: such overlaps are how small archives unpack to
// huge outputs.

#include <cstdint>
#include <string>
#include <vector>

namespace zzpackages {

// Sizes and offsets are the 64-bit values: from the zip64 extra field when the
// 32-bit field holds all ones (minizip's own reading of that field misses it
// on 64-bit Linux, where it compares with an all-ones unsigned long).
struct ZipEntryLayout {
  uint64_t localHeaderOffset = 0;
  uint64_t dataOffset = 0;  // first byte after the local header, name and extra field
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t crc = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint64_t localExtraOffset = 0;  // the local header's extra field (with dataOffset)
  uint16_t localExtraLength = 0;
  uint16_t nameLength = 0;  // as the central record gives it
  uint64_t end() const { return dataOffset + compressedSize; }
};

// The central-directory record at `centralRecordOffset` alone: the entry's
// local-header offset, sizes, CRC, method and flags (dataOffset stays 0). It needs no
// byte of the entry itself, which a partial download may not hold yet.
bool readZipCentralRecord(int fd, uint64_t archiveSize, uint64_t centralRecordOffset,
                          ZipEntryLayout& layout, std::string& error);

// Reads the central-directory record at `centralRecordOffset` of the archive
// open at `fd` and the local header it points to. Every offset is checked
// against the archive's size `archiveSize`, and the local header must agree
// with the record on the method, the name (its bytes), the CRC and both sizes
// (all ones standing for the value in its zip64 extra field; with the
// data-descriptor flag each of the three may be 0 on its own, deferred to the
// descriptor); false with `error` otherwise.
bool readZipEntryLayout(int fd, uint64_t archiveSize, uint64_t centralRecordOffset,
                        ZipEntryLayout& layout, std::string& error);

// One record of the central directory as readZipCentralNames gives it.
struct ZipCentralName {
  std::string name;   // as stored
  uint32_t mode = 0;  // external attributes >> 16: the Unix mode with its type bits
};

// Walks the central directory from its first record at `firstRecordOffset`
// record by record, up to `maxRecords` + 1 of them, and gives every record's
// entry name and mode. The walk must end on an end-of-directory record (or
// the directory's signature record); false with `error` otherwise.
bool readZipCentralNames(int fd, uint64_t archiveSize, uint64_t firstRecordOffset,
                         uint64_t maxRecords, std::vector<ZipCentralName>& names,
                         std::string& error);

// The archive's last bytes, which hold its end records (an end record with
// the longest comment and the zip64 locator before it).
constexpr uint64_t kZipTailSize = 22 + 0xFFFF;

// What an archive's end records say, read by one rule: the last end-record
// signature in the tail is the end record, and a zip64 locator right before
// it names the zip64 end record whose fields then count.
struct ZipEndRecords {
  uint64_t endRecord = 0;  // where the end record starts
  uint64_t record = 0;     // where the record that counts starts (zip64 end record or end record)
  bool zip64 = false;
  uint64_t directoryOffset = 0;
  uint64_t directorySize = 0;
  uint64_t entries = 0;
};

// False with `error` when there is no end record, when it defers to a zip64
// end record that is not there, or when the directory's offset lies past it.
bool readZipEndRecords(int fd, uint64_t archiveSize, ZipEndRecords& records, std::string& error);

// Where the central directory starts, from the archive's end records
// (readZipEndRecords). They lie in the archive's last kZipTailSize bytes and
// the zip64 end record, so a partial download whose tail is on disk can tell
// which bytes its directory needs before they arrive.
bool readZipDirectoryOffset(int fd, uint64_t archiveSize, uint64_t& offset, std::string& error);

// minizip reads an archive by other rules: it follows the last zip64 locator
// signature anywhere in the tail, takes the zip64 end record named there when
// its bytes begin with that record's signature (the end record otherwise), and
// takes the bytes between the directory's end and that record for bytes before
// the archive, reading every record that much further on. Where the records
// that decide this may lie outside the tail: what the last locator signature
// of the tail and the end record's own locator point to (each a zip64 end
// record of 56 bytes, if anything). Read from the tail alone.
std::vector<uint64_t> zipEndRecordTargets(int fd, uint64_t archiveSize);

// Whether minizip reads the archive as `records` (readZipEndRecords) says:
// it takes the same record, and the directory ends where that record begins,
// so that it reads every record where this project reads it. False with
// `error` otherwise. Every byte named by zipEndRecordTargets must be on disk.
bool zipReadOneWay(int fd, uint64_t archiveSize, const ZipEndRecords& records, std::string& error);

}  // namespace zzpackages
