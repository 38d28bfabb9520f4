#pragma once
// Builds ZIP archives for the extraction tests with minizip's writer, entry by
// entry, and encodes raw LZMA2 streams with liblzma.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zzpackages_test {

class ZipBuilder {
 public:
  // A file entry, deflated unless `stored`; `mode` is the Unix mode with its
  // type bits (0100644 for a plain file).
  ZipBuilder& file(const std::string& name, const std::string& data, uint32_t mode = 0100644,
                   bool stored = false);
  ZipBuilder& folder(const std::string& name, uint32_t mode = 040755);
  ZipBuilder& link(const std::string& name, const std::string& target);
  // A stored entry whose central record carries `crc` whatever the data is.
  ZipBuilder& storedWithCrc(const std::string& name, const std::string& data, uint32_t crc);
  // A stored entry whose local extra field is `extra` (LZMA2 entries: the
  // decimal uncompressed size) and whose data is `data` as it is.
  ZipBuilder& storedWithExtra(const std::string& name, const std::string& data,
                              const std::string& extra);

  // Writes the archive; false when minizip fails.
  bool write(const std::string& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    uint32_t mode = 0;
    bool stored = false;
    bool forceCrc = false;
    uint32_t crc = 0;
    std::string extra;
  };
  std::vector<Entry> entries_;
};

// An archive whose entries are all in zip64 form: all ones in the 32-bit size
// fields of both headers, the real sizes in each header's zip64 extra field.
// Entries are stored, or deflated when `deflate`.
std::string zip64Archive(const std::vector<std::pair<std::string, std::string>>& files, bool deflate);

// Pieces of archives that no writer makes (stored entries, made on Unix): a
// local header with its name and data, the central record of that entry at
// `localOffset` (`mode` with its type bits), an end record, a zip64 end
// record and a zip64 locator naming one at `zip64EndOffset`.
std::string rawLocalEntry(const std::string& name, const std::string& data);
std::string rawCentralRecord(const std::string& name, const std::string& data, uint64_t localOffset,
                             uint32_t mode = 0100644);
std::string rawEndRecord(uint16_t entries, uint32_t directorySize, uint32_t directoryOffset,
                         const std::string& comment = std::string());
std::string rawZip64EndRecord(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset);
std::string rawZip64Locator(uint64_t zip64EndOffset);

// A two-entry archive, "a.txt" and an empty "b.txt", clean but for b's
// central record: it puts b's local header `beforeEnd` bytes before the
// archive's end (inside the central directory or the end record; 0 at the
// end itself), or `-beforeEnd` bytes past it when negative.
std::string archiveWithLastHeaderNearTheEnd(int64_t beforeEnd);

// Sets both entry counts of the archive's end record.
void setEndRecordCount(std::string& archive, uint16_t count);

// An AppleDouble file (what a Mac stores under "__MACOSX/" as "._name") with
// Finder info and the given extended attributes.
std::string appleDoubleFile(const std::vector<std::pair<std::string, std::string>>& attributes);

// One LZMA2 property byte followed by the raw LZMA2 stream of `data`
// (dictionary of `dictionarySize` bytes).
std::string encodeLzma2Entry(const std::string& data, uint32_t dictionarySize = 1u << 20);

// Little-endian field access for patching archives in place.
uint32_t readLe32(const std::string& bytes, size_t at);
void writeLe32(std::string& bytes, size_t at, uint32_t value);
// Offsets of every central-directory record of the archive, in order.
std::vector<size_t> centralRecordOffsets(const std::string& archive);

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
// Whether files in `folder` take user extended attributes (AppleDouble
// entries become them).
bool userAttributesWork(const std::string& folder);
// The user extended attribute `name` ("user." and it) of the file or folder
// at `path`; empty when it has none.
std::string userAttribute(const std::string& path, const std::string& name);

}  // namespace zzpackages_test
