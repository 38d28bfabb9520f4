/*
 * Makes test archives and related byte strings, and reads or patches their fields. ZipBuilder
 * queues entries and has minizip write them in one pass; the free functions instead assemble
 * records byte by byte, so that a test can give them offsets, counts and sizes that a normal
 * writer would not produce. The hand-made pieces are plain strings which the caller joins, and the
 * caller supplies matching offsets. The rest covers AppleDouble and LZMA2 data, whole-file access
 * and extended attributes.
 */
#include "packages/tests/support/ZipBuilder.h"

#include <lzma.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

namespace zzpackages_test {

// Entries are only queued here and keep their order; nothing reaches the disk before write.
// Returning the builder lets calls be chained.
ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& data, uint32_t mode,
                             bool stored) {
  entries_.push_back({name, data, mode, stored, false, 0, ""});
  return *this;
}

ZipBuilder& ZipBuilder::folder(const std::string& name, uint32_t mode) {
  entries_.push_back({name, "", mode, true, false, 0, ""});
  return *this;
}

ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target) {
  // A link is a stored entry whose data is the target path; the file type bits 0120000 in the mode
  // mark it as a link.
  entries_.push_back({name, target, 0120777, true, false, 0, ""});
  return *this;
}

ZipBuilder& ZipBuilder::storedWithCrc(const std::string& name, const std::string& data,
                                      uint32_t crc) {
  entries_.push_back({name, data, 0100644, true, true, crc, ""});
  return *this;
}

ZipBuilder& ZipBuilder::storedWithExtra(const std::string& name, const std::string& data,
                                        const std::string& extra) {
  entries_.push_back({name, data, 0100644, true, false, 0, extra});
  return *this;
}

bool ZipBuilder::write(const std::string& path) const {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const Entry& e : entries_) {
    zip_fileinfo info{};
    // The Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4, which
    // gives 0x81A40000.
    info.external_fa = static_cast<uLong>(e.mode) << 16;
    const int method = e.stored ? 0 : Z_DEFLATED;
    // In raw mode minizip neither compresses nor computes a CRC; it takes the CRC and uncompressed
    // size at close. That is how a wrong CRC gets in, and since these entries are stored, the raw
    // bytes are the data itself.
    const int raw = e.forceCrc ? 1 : 0;
    if (zipOpenNewFileInZip3_64(zip, e.name.c_str(), &info, e.extra.empty() ? nullptr : e.extra.data(),
                                static_cast<uInt>(e.extra.size()), nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, raw, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                nullptr, 0, 0) != ZIP_OK) {
      // No entry is open after this failure, so the loop ends without closing one, but zipClose
      // below still has to release the archive.
      ok = false;
      break;
    }
    if (!e.data.empty() &&
        zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK) {
      ok = false;
    }
    const int closed = e.forceCrc ? zipCloseFileInZipRaw64(zip, e.data.size(), e.crc)
                                  : zipCloseFileInZip(zip);
    if (closed != ZIP_OK) ok = false;
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  return ok;
}

namespace {

// ZIP fields are little-endian; the wider writers split their value and put the low half first, so
// 0x04034b50 comes out as the bytes 50 4B 03 04.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

std::string rawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits leave out the zlib header and trailer, as ZIP method 8 holds a bare
  // deflate stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // A buffer of deflateBound bytes lets a single deflate call with Z_FINISH complete the stream;
  // it is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Builds an archive whose entries keep their sizes in zip64 extra fields, however small they are.
// Offsets and counts stay in the ordinary fields, so it ends in a plain end record with no zip64
// end record or locator.
std::string zip64Archive(const std::vector<std::pair<std::string, std::string>>& files, bool deflate) {
  std::string out, central;
  for (const auto& [name, data] : files) {
    // Despite its name this holds the deflated bytes when `deflate` is set; the CRC is taken over
    // the original data either way.
    const std::string stored = deflate ? rawDeflate(data) : data;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const uint16_t method = deflate ? 8 : 0;
    std::string extra;  // uncompressed, then compressed size
    put16(extra, 0x0001);
    // The field's length counts only its body, two 8-byte sizes, not the 4 bytes of tag and
    // length.
    put16(extra, 16);
    put64(extra, data.size());
    put64(extra, stored.size());
    // Taken before the header is appended, so it is the header's own offset, which the central
    // record needs.
    const uint32_t local = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 45);
    put16(out, 0);
    put16(out, method);
    put32(out, 0);  // time and date
    put32(out, crc);
    // All ones in both 32-bit sizes tells a reader to take the real values from the zip64 extra
    // field.
    put32(out, 0xFFFFFFFFu);
    put32(out, 0xFFFFFFFFu);
    put16(out, static_cast<uint16_t>(name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    out += name + extra + stored;
    put32(central, 0x02014b50);
    // The high byte 3 names Unix as the host system, which is what gives the mode in the external
    // attributes its meaning; the low byte is version 4.5, the one for zip64.
    put16(central, 0x0300 | 45);  // made on Unix
    put16(central, 45);
    put16(central, 0);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, 0xFFFFFFFFu);
    put32(central, 0xFFFFFFFFu);
    put16(central, static_cast<uint16_t>(name.size()));
    put16(central, static_cast<uint16_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0100644u << 16);
    put32(central, local);
    central += name + extra;
  }
  // The central directory starts where the last entry's data ends; it was collected apart because
  // local headers must all come first.
  const uint32_t directory = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(files.size()));
  put16(out, static_cast<uint16_t>(files.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, directory);
  put16(out, 0);
  return out;
}

namespace {

uint32_t crcOf(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

std::string rawLocalEntry(const std::string& name, const std::string& data) {
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 20);
  put16(out, 0);  // flags
  put16(out, 0);  // stored
  put32(out, 0);  // time and date
  put32(out, crcOf(data));
  // The entry is stored, so compressed and uncompressed sizes are the same.
  put32(out, static_cast<uint32_t>(data.size()));
  put32(out, static_cast<uint32_t>(data.size()));
  put16(out, static_cast<uint16_t>(name.size()));
  put16(out, 0);
  return out + name + data;
}

std::string rawCentralRecord(const std::string& name, const std::string& data, uint64_t localOffset,
                             uint32_t mode) {
  std::string out;
  put32(out, 0x02014b50);
  put16(out, 0x0300 | 20);
  put16(out, 20);
  put16(out, 0);
  put16(out, 0);
  put32(out, 0);
  put32(out, crcOf(data));
  put32(out, static_cast<uint32_t>(data.size()));
  put32(out, static_cast<uint32_t>(data.size()));
  put16(out, static_cast<uint16_t>(name.size()));
  put16(out, 0);  // extra
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, mode << 16);
  // Only the low 32 bits of the offset are kept, and it is not checked against any local header,
  // so a record can point anywhere.
  put32(out, static_cast<uint32_t>(localOffset));
  return out + name;
}

std::string rawEndRecord(uint16_t entries, uint32_t directorySize, uint32_t directoryOffset,
                         const std::string& comment) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries);
  put16(out, entries);
  put32(out, directorySize);
  put32(out, directoryOffset);
  put16(out, static_cast<uint16_t>(comment.size()));
  return out + comment;
}

std::string rawZip64EndRecord(uint64_t entries, uint64_t directorySize, uint64_t directoryOffset) {
  std::string out;
  put32(out, 0x06064b50);
  // The size leaves out the signature and this field itself: the whole record has 56 bytes, and 56
  // - 12 = 44.
  put64(out, 44);
  put16(out, 0x0300 | 45);
  put16(out, 45);
  put32(out, 0);
  put32(out, 0);
  // The count appears twice, first for this disk and then for the whole archive.
  put64(out, entries);
  put64(out, entries);
  put64(out, directorySize);
  put64(out, directoryOffset);
  return out;
}

std::string rawZip64Locator(uint64_t zip64EndOffset) {
  std::string out;
  put32(out, 0x07064b50);
  // The number of the disk holding the zip64 end record; the last field is the total number of
  // disks, one.
  put32(out, 0);
  put64(out, zip64EndOffset);
  put32(out, 1);
  return out;
}

// Points the central record of b.txt at `beforeEnd` bytes before the archive's end, though its
// real local header lies right after a.txt. The archive has 82 bytes of local entries, 102 of
// directory and 22 of end record, 206 in all, so 30 gives offset 176, inside the directory. A
// negative value points past the end.
std::string archiveWithLastHeaderNearTheEnd(int64_t beforeEnd) {
  const std::string a = "first entry\n";
  const std::string locals = rawLocalEntry("a.txt", a) + rawLocalEntry("b.txt", "");
  auto build = [&](uint64_t bAt) {
    const std::string directory = rawCentralRecord("a.txt", a, 0) + rawCentralRecord("b.txt", "", bAt);
    return locals + directory +
           rawEndRecord(2, static_cast<uint32_t>(directory.size()), static_cast<uint32_t>(locals.size()));
  };
  // The record's size does not depend on the offset it holds.
  const int64_t size = static_cast<int64_t>(build(0).size());
  return build(static_cast<uint64_t>(size - beforeEnd));
}

void setEndRecordCount(std::string& archive, uint16_t count) {
  const size_t eocd = archive.rfind(std::string("PK\x05\x06", 4));
  // One 32-bit write covers both 16-bit counts, at offsets 8 and 10: a count of 3 is written as
  // 0x00030003. The archive must already contain an end record.
  writeLe32(archive, eocd + 8, static_cast<uint32_t>(count) | (static_cast<uint32_t>(count) << 16));
}

namespace {

// AppleDouble fields are big-endian, unlike those of ZIP.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }

}  // namespace

// Lays out file header, Finder info, attribute header, attribute entries and then all values.
// Value offsets count from the start of the file, so the size of the whole entry table must be
// known before the first entry is written.
std::string appleDoubleFile(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string entries;
  std::string data;
  const uint32_t headerAt = 26 + 12 + 32 + 2;  // after the Finder info, 4-aligned
  uint32_t at = headerAt + 36;
  // An entry is 11 fixed bytes, the name and its NUL, rounded up to 4: a 6-letter name takes 18
  // bytes, padded to 20. The padding loop below must arrive at the same size, or the value offsets
  // would be off.
  for (const auto& a : attributes) at += (11 + a.first.size() + 1 + 3) & ~3u;
  for (const auto& a : attributes) {
    // The offset is the start of the values plus those already added. The name length includes the
    // NUL and has one byte, so names up to 254 bytes fit.
    std::string e = be32(at + static_cast<uint32_t>(data.size())) + be32(a.second.size()) +
                    be16(0) + std::string(1, char(a.first.size() + 1)) + a.first + '\0';
    while (e.size() % 4) e += '\0';
    entries += e;
    data += a.second;
  }
  const uint32_t total = at + static_cast<uint32_t>(data.size());
  std::string finder(32, '\0');
  finder[0] = 'T';
  // The single Finder info entry (id 9) starts at 26 + 12 = 38 and runs to the end of the file, so
  // it takes in the attributes too. The two zero bytes after the Finder info bring the attribute
  // header to offset 72.
  std::string out = be32(0x00051607) + be32(0x00020000) + std::string(16, '\0') + be16(1) +
                    be32(9) + be32(38) + be32(total - 38) + finder + std::string(2, '\0');
  out += "ATTR" + be32(0) + be32(total) + be32(at) + be32(data.size()) + std::string(12, '\0') +
         be16(0) + be16(static_cast<uint16_t>(attributes.size()));
  return out + entries + data;
}

// Returns the property byte, which encodes the dictionary size, followed by a raw LZMA2 stream
// without any container. Success gives at least that byte even for empty data, so an empty string
// means that encoding failed.
std::string encodeLzma2Entry(const std::string& data, uint32_t dictionarySize) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // Set before the property is encoded, so that the property byte and the stream agree on the
  // dictionary.
  options.dict_size = dictionarySize;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t property = 0;
  if (lzma_properties_encode(&filters[0], &property) != LZMA_OK) return std::string();
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  size_t position = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out.data()), &position,
                             out.size()) != LZMA_OK) {
    return std::string();
  }
  out.resize(position);
  return std::string(1, static_cast<char>(property)) + out;
}

// Each byte passes through unsigned char, because a signed char such as 0x80 would extend its sign
// into the higher bytes. The caller makes sure that four bytes exist at `at`.
uint32_t readLe32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

void writeLe32(std::string& b, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Walks the directory from the offset in the end record, stepping over each record's 46 fixed
// bytes, name, extra field and comment: a 5-letter name alone puts the next record 51 bytes on. It
// stops at the recorded count or when a fixed part no longer fits, and does not check signatures.
std::vector<size_t> centralRecordOffsets(const std::string& archive) {
  std::vector<size_t> out;
  const size_t eocd = archive.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) return out;
  size_t at = readLe32(archive, eocd + 16);
  const unsigned count = static_cast<unsigned char>(archive[eocd + 10]) |
                         (static_cast<unsigned char>(archive[eocd + 11]) << 8);
  for (unsigned i = 0; i < count && at + 46 <= archive.size(); ++i) {
    out.push_back(at);
    const size_t n = static_cast<unsigned char>(archive[at + 28]) |
                     (static_cast<unsigned char>(archive[at + 29]) << 8);
    const size_t m = static_cast<unsigned char>(archive[at + 30]) |
                     (static_cast<unsigned char>(archive[at + 31]) << 8);
    const size_t k = static_cast<unsigned char>(archive[at + 32]) |
                     (static_cast<unsigned char>(archive[at + 33]) << 8);
    at += 46 + n + m + k;
  }
  return out;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// Tries to set an attribute on a scratch file, since support depends on the file system; the probe
// is removed either way.
bool userAttributesWork(const std::string& folder) {
  const std::string probe = folder + "/probe";
  writeFile(probe, "");
  const bool ok = ::setxattr(probe.c_str(), "user.zz", "1", 1, 0) == 0;
  ::unlink(probe.c_str());
  return ok;
}

// An empty result can mean an absent attribute, an empty value, or one longer than the 256-byte
// buffer, for which getxattr fails.
std::string userAttribute(const std::string& path, const std::string& name) {
  char value[256];
  const ssize_t n = ::getxattr(path.c_str(), ("user." + name).c_str(), value, sizeof value);
  return n <= 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

}  // namespace zzpackages_test
