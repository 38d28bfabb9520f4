#pragma once
// Finds named sections in an ELF file held in memory (32- or 64-bit, either
// byte order). Linux libraries carry their embedded Info.plist in a section
// named "__info_plist", the way Mach-O libraries carry it in __TEXT.
//
// The bytes are untrusted: every header, table and name is checked to lie
// inside the buffer, in 64-bit arithmetic, before it is read.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zevozo {

class ElfSectionReader {
 public:
  // True when data starts with the ELF magic.
  static bool isElf(const unsigned char* data, uint64_t size);

  // The [offset, offset + size) ranges of every section called name that has
  // bytes in the file, in section-table order. False when the file is not a
  // well-formed ELF file (no section table, a table or name outside the file).
  static bool findSections(const unsigned char* data, uint64_t size, const std::string& name,
                           std::vector<std::pair<uint64_t, uint64_t>>* ranges);
};

}  // namespace zevozo
