#include "packages/AppleDouble.h"

#include <algorithm>
#include <set>

namespace zzpackages {

namespace {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion = 0x00020000;
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
constexpr uint32_t kFinderInfoSize = 32;
constexpr uint32_t kAttrMagic = 0x41545452;  // "ATTR"
constexpr const char* kAclName = "com.apple.acl.text";

uint32_t be32(const std::string& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

uint16_t be16(const std::string& b, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                               static_cast<unsigned char>(b[at + 1]));
}

bool inside(const std::string& b, uint64_t offset, uint64_t length) {
  return offset <= b.size() && length <= b.size() - offset;
}

// True when two of the [first, end) ranges share a byte (empty ones share none).
bool overlapping(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                              [](const auto& r) { return r.first == r.second; }),
               ranges.end());
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) return true;
  }
  return false;
}

// The extended attributes stored after the Finder info: an "ATTR" header
// (36 bytes: magic, debug tag, total size, data start, data length, 3 reserved,
// flags, count) and `count` entries {offset, length, flags, name length, name},
// each padded to 4 bytes; offsets are from the start of the file.
bool parseAttributes(const std::string& b, size_t start, size_t end,
                     std::vector<AppleDoubleAttribute>& out, bool& skippedAcl,
                     std::string& error) {
  if (!inside(b, start, 36) || start + 36 > end) return true;  // Finder info only
  if (be32(b, start) != kAttrMagic) return true;
  const uint16_t count = be16(b, start + 34);
  size_t at = start + 36;
  // Values are copied out: ones that share bytes, or names that repeat, would
  // let a small file copy the same bytes over and over.
  std::vector<std::pair<uint64_t, uint64_t>> values;
  std::set<std::string> names;
  for (uint16_t i = 0; i < count; ++i) {
    if (!inside(b, at, 11) || at + 11 > end) {
      error = "attribute entry out of range";
      return false;
    }
    const uint32_t offset = be32(b, at);
    const uint32_t length = be32(b, at + 4);
    const uint8_t nameLength = static_cast<uint8_t>(b[at + 10]);
    if (nameLength == 0 || !inside(b, at + 11, nameLength) || at + 11 + nameLength > end) {
      error = "attribute name out of range";
      return false;
    }
    std::string name = b.substr(at + 11, nameLength);
    while (!name.empty() && name.back() == '\0') name.pop_back();
    if (name.empty() || name.find('\0') != std::string::npos) {
      error = "attribute name is not text";
      return false;
    }
    if (!inside(b, offset, length) || offset < start || offset + length > end) {
      error = "attribute value out of range";
      return false;
    }
    if (!names.insert(name).second) {
      error = "attribute " + name + " repeated";
      return false;
    }
    values.emplace_back(offset, offset + static_cast<uint64_t>(length));
    if (name == kAclName) {
      skippedAcl = true;
    } else {
      out.push_back({name, b.substr(offset, length)});
    }
    at += (11 + nameLength + 3) & ~static_cast<size_t>(3);
  }
  if (overlapping(values)) {
    error = "attribute values overlap";
    return false;
  }
  return true;
}

}  // namespace

bool parseAppleDouble(const std::string& b, std::vector<AppleDoubleAttribute>& attributes,
                      bool& skippedAcl, std::string& error) {
  attributes.clear();
  skippedAcl = false;
  if (b.size() < 26 || be32(b, 0) != kMagic || be32(b, 4) != kVersion) {
    error = "not an AppleDouble file";
    return false;
  }
  const uint16_t entries = be16(b, 24);
  if (!inside(b, 26, static_cast<uint64_t>(entries) * 12)) {
    error = "entry table out of range";
    return false;
  }
  // Every entry is read once and owns its bytes: the work stays within the
  // file's own size however many entries the table claims.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::set<uint32_t> ids;
  const uint64_t tableEnd = 26 + static_cast<uint64_t>(entries) * 12;
  for (uint16_t i = 0; i < entries; ++i) {
    const size_t at = 26 + static_cast<size_t>(i) * 12;
    const uint32_t id = be32(b, at);
    const uint32_t offset = be32(b, at + 4);
    const uint32_t length = be32(b, at + 8);
    if (!inside(b, offset, length)) {
      error = "entry " + std::to_string(id) + " out of range";
      return false;
    }
    if (!ids.insert(id).second) {
      error = "entry " + std::to_string(id) + " repeated";
      return false;
    }
    if (length > 0 && offset < tableEnd) {
      error = "entry " + std::to_string(id) + " overlaps the entry table";
      return false;
    }
    ranges.emplace_back(offset, static_cast<uint64_t>(offset) + length);
  }
  if (overlapping(ranges)) {
    error = "entries overlap";
    return false;
  }
  std::vector<AppleDoubleAttribute> out;
  for (uint16_t i = 0; i < entries; ++i) {
    const size_t at = 26 + static_cast<size_t>(i) * 12;
    const uint32_t id = be32(b, at);
    const uint32_t offset = be32(b, at + 4);
    const uint32_t length = be32(b, at + 8);
    if (id == kFinderInfoId) {
      if (length < kFinderInfoSize) {
        error = "Finder info too short";
        return false;
      }
      const std::string info = b.substr(offset, kFinderInfoSize);
      if (info.find_first_not_of('\0') != std::string::npos) {
        out.push_back({"com.apple.FinderInfo", info});
      }
      // The attribute header follows the Finder info, aligned to 4 bytes.
      const size_t end = static_cast<size_t>(offset) + length;
      const size_t headerAt = (static_cast<size_t>(offset) + kFinderInfoSize + 3) & ~static_cast<size_t>(3);
      if (!parseAttributes(b, headerAt, end, out, skippedAcl, error)) return false;
    } else if (id == kResourceForkId && length > 0) {
      out.push_back({"com.apple.ResourceFork", b.substr(offset, length)});
    }
  }
  attributes = std::move(out);
  return true;
}

}  // namespace zzpackages
