/*
 * Locates the sections of a given name in an ELF image already in memory. findSections picks the
 * field layout for the 32- or 64-bit class, then reads the section header table through Bytes,
 * which checks each integer against the file's size. The section holding the names is found first,
 * because a header stores its name only as an offset into it. A damaged table ends the search with
 * false, while a bad name or range only drops that one section.
 */
#include "core/ElfSectionReader.h"
#include "core/ByteRange.h"

#include <cstring>

namespace zevozo {

namespace {

constexpr uint32_t kSectionNoBits = 8;       // SHT_NOBITS: occupies no file bytes
constexpr uint32_t kExtendedIndex = 0xffff;  // SHN_XINDEX

// Reads unsigned integers of the file's byte order, bounds-checked.
class Bytes {
 public:
  Bytes(const unsigned char* data, uint64_t size, bool bigEndian)
      : data_(data), size_(size), big_(bigEndian) {}
  bool get(uint64_t at, unsigned width, uint64_t* out) const {
    if (!RangeFits(at, width, size_)) return false;
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      // The value is built from its most significant byte down. In little-endian order the bytes
      // 34 12 give 0x1234, since i = 0 picks index width - 1.
      const uint64_t b = data_[at + (big_ ? i : width - 1 - i)];
      v = (v << 8) | b;
    }
    *out = v;
    return true;
  }

 private:
  const unsigned char* data_;
  uint64_t size_;
  bool big_;
};

struct Layout {
  // File header fields.
  uint64_t shoffAt, shoffWidth, shentsizeAt, shnumAt, shstrndxAt;
  // Section header fields and the smallest header size.
  uint64_t nameAt, typeAt, offsetAt, sizeAt, linkAt, addrWidth, minEntry;
};

// The values follow the order of Layout's fields. With 8-byte addresses sizeAt is 8 past offsetAt
// (24 and 32); with 4-byte ones it is 4 past (16 and 20).
constexpr Layout kElf64 = {0x28, 8, 0x3a, 0x3c, 0x3e, 0, 4, 24, 32, 40, 8, 64};
constexpr Layout kElf32 = {0x20, 4, 0x2e, 0x30, 0x32, 0, 4, 16, 20, 24, 4, 40};

}  // namespace

bool ElfSectionReader::isElf(const unsigned char* data, uint64_t size) {
  return data && size >= 4 &&
         std::memcmp(data,
                     "\x7f"
                     "ELF",
                     4) == 0;
}

bool ElfSectionReader::findSections(const unsigned char* data, uint64_t size,
                                    const std::string& name,
                                    std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  if (!ranges) return false;
  ranges->clear();
  if (!isElf(data, size) || size < 16) return false;
  const unsigned char cls = data[4], order = data[5];
  if ((cls != 1 && cls != 2) || (order != 1 && order != 2)) return false;
  const Layout& L = cls == 2 ? kElf64 : kElf32;
  const Bytes b(data, size, order == 2);

  uint64_t shoff, shentsize, shnum, shstrndx;
  if (!b.get(L.shoffAt, static_cast<unsigned>(L.shoffWidth), &shoff) ||
      !b.get(L.shentsizeAt, 2, &shentsize) || !b.get(L.shnumAt, 2, &shnum) ||
      !b.get(L.shstrndxAt, 2, &shstrndx))
    return false;
  if (shoff == 0 || shoff >= size || shentsize < L.minEntry) return false;
  const unsigned w = static_cast<unsigned>(L.addrWidth);
  // More than 0xff00 sections, or a string table index above that: the real
  // values sit in the first section header.
  if (shnum == 0 && !b.get(shoff + L.sizeAt, w, &shnum)) return false;
  if (shstrndx == kExtendedIndex && !b.get(shoff + L.linkAt, 4, &shstrndx)) return false;
  // Dividing first keeps shnum * shentsize from overflowing: a 6400-byte file with 64-byte headers
  // can hold at most 100. Past this test header(i) lies inside the file for every i below shnum.
  if (shnum == 0 || shnum > size / shentsize || !RangeFits(shoff, shnum * shentsize, size) ||
      shstrndx >= shnum)
    return false;

  auto header = [&](uint64_t i) { return shoff + i * shentsize; };
  uint64_t strType, strOffset, strSize;
  if (!b.get(header(shstrndx) + L.typeAt, 4, &strType) ||
      !b.get(header(shstrndx) + L.offsetAt, w, &strOffset) ||
      !b.get(header(shstrndx) + L.sizeAt, w, &strSize) || strType == kSectionNoBits ||
      !RangeFits(strOffset, strSize, size))
    return false;

  for (uint64_t i = 0; i < shnum; ++i) {
    uint64_t nameOffset, type, offset, length;
    if (!b.get(header(i) + L.nameAt, 4, &nameOffset) || !b.get(header(i) + L.typeAt, 4, &type) ||
        !b.get(header(i) + L.offsetAt, w, &offset) || !b.get(header(i) + L.sizeAt, w, &length))
      return false;
    if (nameOffset >= strSize) continue;
    const char* n = reinterpret_cast<const char*>(data + strOffset + nameOffset);
    const uint64_t room = strSize - nameOffset;
    // The search stops at the end of the string table. Lengths are compared before the bytes, so
    // memcmp reads no further than the name found here.
    const void* end = std::memchr(n, '\0', static_cast<size_t>(room));
    if (!end) continue;  // a name that runs off its table
    if (static_cast<const char*>(end) - n != static_cast<std::ptrdiff_t>(name.size()) ||
        std::memcmp(n, name.data(), name.size()) != 0)
      continue;
    if (type == kSectionNoBits || !RangeFits(offset, length, size)) continue;
    ranges->emplace_back(offset, length);
  }
  return true;
}

}  // namespace zevozo
