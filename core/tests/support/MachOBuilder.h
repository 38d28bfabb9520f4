#pragma once
// Builds 64-bit Mach-O images and universal (fat) files byte by byte, for the
// tests of the library-version reader. Little-endian images, big-endian fat
// headers, as the reader expects. Header only.

#include <cstdint>
#include <string>
#include <vector>

namespace zevozo::testing {

inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
inline std::string Le64(uint64_t v) {
  return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32));
}
inline std::string Be32(uint32_t v) {
  std::string s = Le32(v);
  return std::string(s.rbegin(), s.rend());
}
// A 16-byte NUL-padded name field.
inline std::string Name16(const std::string& name) {
  std::string s = name.substr(0, 16);
  s.resize(16, '\0');
  return s;
}

constexpr uint32_t kMhMagic64 = 0xfeedfacf;
constexpr uint32_t kMhMagic32 = 0xfeedface;
constexpr uint32_t kLcSegment64 = 0x19;
constexpr uint32_t kLcUuid = 0x1b;

// mach_header_64: magic, cputype, cpusubtype, filetype, ncmds, sizeofcmds, flags, reserved.
inline std::string MachHeader64(uint32_t ncmds, uint32_t magic = kMhMagic64) {
  return Le32(magic) + Le32(0x01000007) + Le32(3) + Le32(6) + Le32(ncmds) + Le32(0) + Le32(0) +
         Le32(0);
}

// Any load command: cmd, cmdsize, then zero bytes up to cmdsize (at most 4096).
inline std::string LoadCommand(uint32_t cmd, uint32_t cmdsize) {
  std::string s = Le32(cmd) + Le32(cmdsize);
  if (cmdsize > 8 && cmdsize <= 4096) s.resize(cmdsize, '\0');
  return s;
}

struct SectionRecord {
  std::string name;
  uint64_t size;
  uint32_t offset;
};

// section_64: sectname, segname, addr, size, offset, align, reloff, nreloc, flags, 3 reserved.
inline std::string Section64(const SectionRecord& s, const std::string& segname) {
  return Name16(s.name) + Name16(segname) + Le64(0) + Le64(s.size) + Le32(s.offset) + Le32(0) +
         Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
}

// segment_command_64 with its section records. cmdsize 0 means "computed";
// nsects < 0 means "as many as given".
inline std::string SegmentCommand64(const std::string& segname,
                                    const std::vector<SectionRecord>& sections, uint32_t cmdsize = 0,
                                    int64_t nsects = -1) {
  const uint32_t size = cmdsize ? cmdsize : static_cast<uint32_t>(72 + 80 * sections.size());
  const uint32_t count =
      nsects < 0 ? static_cast<uint32_t>(sections.size()) : static_cast<uint32_t>(nsects);
  std::string s = Le32(kLcSegment64) + Le32(size) + Name16(segname) + Le64(0) + Le64(0) + Le64(0) +
                  Le64(0) + Le32(7) + Le32(5) + Le32(count) + Le32(0);
  for (const SectionRecord& sec : sections) s += Section64(sec, segname);
  return s;
}

inline std::string InfoPlistText(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.zaruz.test</string>"
         "<key>CFBundleVersion</key><string>" +
         version + "</string></dict></plist>\n";
}

// A thin image: header, an LC_UUID command, then a __TEXT segment with the
// sections __text and __info_plist; the property list follows the commands.
// Section offsets are relative to the image start.
inline std::string ThinImageWithPlist(const std::string& plist, uint32_t magic = kMhMagic64) {
  const uint32_t commands = 24 + 72 + 2 * 80;
  const uint32_t plistAt = 32 + commands;
  return MachHeader64(2, magic) + LoadCommand(kLcUuid, 24) +
         SegmentCommand64("__TEXT", {{"__text", 0, 0}, {"__info_plist", plist.size(), plistAt}}) +
         plist;
}

// A universal file: fat header, one record per slice, each slice at a 4096-byte
// boundary. swapped writes the magic in the other byte order.
inline std::string FatFile(const std::vector<std::string>& slices, bool swapped = false) {
  std::string out = swapped ? Le32(0xcafebabe) : Be32(0xcafebabe);
  out += Be32(static_cast<uint32_t>(slices.size()));
  uint32_t at = 4096;
  std::vector<uint32_t> offsets;
  for (const std::string& s : slices) {
    offsets.push_back(at);
    out += Be32(0x01000007) + Be32(3) + Be32(at) + Be32(static_cast<uint32_t>(s.size())) + Be32(12);
    at += (static_cast<uint32_t>(s.size()) + 4095) / 4096 * 4096;
  }
  for (size_t i = 0; i < slices.size(); ++i) {
    out.resize(offsets[i], '\0');
    out += slices[i];
  }
  return out;
}

}  // namespace zevozo::testing
