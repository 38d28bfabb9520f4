/*
 * Keeps the resume state of a download in one file: a signature, then fixed-length records with a
 * byte count per segment, then a block of key-value entries. Positions follow from the segment
 * index and from wholeSegments, so a record can be rewritten in place. open comes first, as
 * reading and writing fail on a closed manager; reset starts a fresh file at the path of the last
 * open. What is read back is treated as doubtful: the file's length, each record and the hex
 * values are checked before use.
 */
#include "download/VPXDFileManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "download/EngineLog.h"
#include "download/LocalFileAccess.h"
#include "platform/HexText.h"

namespace zevado {

namespace {

// Depends on each record being kResumeRecordLength bytes long, whatever its number.
uint64_t recordOffset(uint64_t segmentIndex) {
  return kResumeSignatureLength + kResumeRecordLength * segmentIndex;
}

constexpr const char* kBlockOpen = "<headers>";
constexpr const char* kBlockClose = "</headers>";
constexpr const char* kEntryStart = "@START@";
constexpr const char* kEntryEnd = "@END@";
constexpr const char* kKeySeparator = "{|}";
// A value that could end its entry or the block early ('@', '<', '>', a
// control byte) is written in hex under its key with this suffix; every other
// value is written as it is, so files without such values read the same in
// every version of the engine.
constexpr const char* kHexKeySuffix = ".hex";

// The loop variable is unsigned, so bytes from 0x80 up, as in UTF-8 text, are not mistaken for
// control bytes and stay readable.
bool needsHex(const std::string& text) {
  for (unsigned char c : text)
    if (c == '@' || c == '<' || c == '>' || c < 0x20 || c == 0x7f) return true;
  return false;
}

// "3c3e" gives "<>". An odd length or a character that is no hex digit fails, and out may then
// hold the part decoded so far.
bool fromHex(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = zzplatform::HexDigitValue(text[i]);
    int low = zzplatform::HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

bool endsWith(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

VPXDFileManager::VPXDFileManager(Clock& clock, IQuotaProvider& quota) : file_(clock, quota) {}

bool VPXDFileManager::open(const std::string& path) {
  // An open manager keeps its file even when another path is given; close has to come first to
  // switch.
  if (isOpen_.load()) return true;
  // Set before the file is opened, so deleteFile and reset know the path even after a failed open.
  path_ = path;
  if (!file_.open(path)) {
    engineLogger().error("VPXDFileManager", "Failed to initialize the vpxd file");
    return false;
  }
  isOpen_.store(true);
  return true;
}

void VPXDFileManager::close() {
  if (!isOpen_.load()) return;
  file_.close();
  isOpen_.store(false);
}

bool VPXDFileManager::deleteFile() {
  close();
  if (path_.empty()) return true;
  int code = 0;
  if (zevado::deleteFile(path_, code)) return true;
  engineLogger().error("VPXDFileManager", "Failed to delete the file meta file.");
  return false;
}

bool VPXDFileManager::reset(const KeyValueMap& block, uint64_t wholeSegments) {
  // deleteFile succeeds when no path was ever set, so the empty path is tested on its own.
  if (!deleteFile() || path_.empty()) return false;
  int error = 0;
  if (!createLocalFile(path_, error)) return false;
  return open(path_) && writeHeader() && writeKeyValueBlock(block, wholeSegments);
}

bool VPXDFileManager::writeHeader() {
  if (!isOpen_.load()) {
    engineLogger().warn("VPXDFileManager", "writeVPXDMetaInfoString: unintialized. Invalid params");
    return false;
  }
  std::string header = std::string(kResumeSignature) + "\n";
  return file_.writeAt(0, header.data(), static_cast<uint32_t>(header.size()));
}

bool VPXDFileManager::checkHeader() {
  if (!isOpen_.load()) {
    engineLogger().warn("VPXDFileManager", "VPXDFileManager: unintialized. Invalid params");
    return false;
  }
  char header[kResumeSignatureLength + 1] = {};
  uint32_t got = 0;
  if (!file_.readAt(0, header, kResumeSignatureLength, &got)) return false;
  return got == kResumeSignatureLength &&
         std::memcmp(header, kResumeSignature, kResumeSignatureLength) == 0;
}

bool VPXDFileManager::writeSegmentRecord(uint64_t segmentIndex, uint64_t bytes) {
  if (!isOpen_.load()) {
    engineLogger().info("VPXDFileManager: unintialized. Invalid params");
    return false;
  }
  char record[kResumeRecordLength + 1];
  // The largest 64-bit number has 20 digits, so padding to 20 columns gives every value the same
  // length. 1048576 gets 13 blanks in front.
  std::snprintf(record, sizeof record, "%20llu\n", static_cast<unsigned long long>(bytes));
  return file_.writeAt(recordOffset(segmentIndex), record, kResumeRecordLength);
}

bool VPXDFileManager::parseRecord(const char* record, uint64_t& bytes) {
  bytes = 0;
  // The newline is the last byte of a record, so a write that was cut short can be told by its
  // absence.
  if (record[kResumeRecordLength - 1] != '\n') return false;
  size_t first = 0;
  while (first < kResumeRecordLength - 1 && record[first] == ' ') ++first;
  if (first == kResumeRecordLength - 1) return false;
  return parseDecimal(record + first, kResumeRecordLength - 1 - first, bytes);
}

bool VPXDFileManager::readSegmentRecord(uint64_t segmentIndex, uint64_t& bytes, uint64_t maxBytes) {
  bytes = 0;
  if (!isOpen_.load()) {
    engineLogger().warn("VPXDFileManager",
                        "vpxd file manager is not initialized. Hence invalid parameters");
    return false;
  }
  char record[kResumeRecordLength + 1] = {};
  if (!file_.readAt(recordOffset(segmentIndex), record, kResumeRecordLength)) return false;
  // A record not yet written: a gap in a file reads as zero bytes. It counts as 0 bytes and is no
  // error.
  if (record[0] == '\0') return true;
  uint64_t value = 0;
  // A torn or foreign record must not claim bytes that may not be on disk.
  if (!parseRecord(record, value) || value > maxBytes) return true;
  bytes = value;
  return true;
}

std::string VPXDFileManager::formatKeyValueBlock(const KeyValueMap& block) {
  std::string text = kBlockOpen;
  for (const auto& [key, value] : block) {
    bool hex = needsHex(value);
    text += kEntryStart;
    text += key;
    if (hex) text += kHexKeySuffix;
    text += kKeySeparator;
    text += hex ? zzplatform::LowerHex(value) : value;
    text += kEntryEnd;
  }
  text += kBlockClose;
  return text;
}

bool VPXDFileManager::writeKeyValueBlock(const KeyValueMap& block, uint64_t wholeSegments) {
  if (!isOpen_.load()) {
    engineLogger().warn("VPXDFileManager", "writeVPXDMetaInfoString: unintialized.");
    return false;
  }
  std::string text = formatKeyValueBlock(block);
  // A block a later run would refuse to read is not written.
  if (text.size() > kMaxResumeBlockLength) {
    engineLogger().warn("VPXDFileManager", "the resume block is too long (%llu bytes)",
                        static_cast<unsigned long long>(text.size()));
    return false;
  }
  // The block starts behind the places of records 0 to wholeSegments, so writing one of those does
  // not touch it.
  return file_.writeAt(recordOffset(wholeSegments + 1), text.data(),
                       static_cast<uint32_t>(text.size()));
}

bool VPXDFileManager::parseKeyValueBlock(const std::string& fileText, KeyValueMap& block) {
  // What stands in front of the block is skipped by looking for the first '<', and the text is cut
  // at the next zero byte, so what lies behind that is ignored.
  auto lt = fileText.find('<');
  std::string text;
  if (lt != std::string::npos) {
    auto zero = fileText.find('\0', lt);
    text = fileText.substr(lt, zero == std::string::npos ? std::string::npos : zero - lt);
  }
  auto open = text.find(kBlockOpen);
  auto close = text.find(kBlockClose);
  if (open == std::string::npos || close == std::string::npos || close < open) {
    engineLogger().warn("VPXDFileManager", "header xml is malformed.");
    return false;
  }
  size_t innerStart = open + std::strlen(kBlockOpen);
  std::string inner = close > innerStart ? text.substr(innerStart, close - innerStart) : "";

  const size_t startLength = std::strlen(kEntryStart);
  const size_t endLength = std::strlen(kEntryEnd);
  size_t pos = 0;
  while (true) {
    auto start = inner.find(kEntryStart, pos);
    auto firstEnd = inner.find(kEntryEnd, pos);
    // Ends the loop when no entry is left or an end marker has no start before it. The entries
    // read until then are kept and the result is still true.
    if (start == std::string::npos || firstEnd == std::string::npos || firstEnd < start) break;
    auto end = inner.find(kEntryEnd, start + startLength);
    if (end == std::string::npos) break;
    std::string entry = inner.substr(start + startLength, end - start - startLength);
    // Split at the first separator, so a value may itself contain "{|}". An entry without one is
    // skipped.
    auto separator = entry.find(kKeySeparator);
    if (separator != std::string::npos) {
      std::string key = entry.substr(0, separator);
      std::string value = entry.substr(separator + std::strlen(kKeySeparator));
      std::string decoded;
      // A later entry with the same key replaces the earlier one, and a hex value that cannot be
      // decoded is left out.
      if (!endsWith(key, kHexKeySuffix))
        block[key] = value;
      else if (fromHex(value, decoded))
        block[key.substr(0, key.size() - std::strlen(kHexKeySuffix))] = decoded;
    }
    pos = end + endLength;
  }
  return true;
}

uint64_t VPXDFileManager::maxFileLength(uint64_t wholeSegments) {
  // Tested by division first, since recordOffset could overflow for a huge wholeSegments.
  if (wholeSegments >= (kMaxResumeFileLength - kMaxResumeBlockLength) / kResumeRecordLength)
    return kMaxResumeFileLength;
  return std::min(kMaxResumeFileLength, recordOffset(wholeSegments + 1) + kMaxResumeBlockLength);
}

bool VPXDFileManager::readKeyValueBlock(KeyValueMap& block, uint64_t wholeSegments) {
  if (!isOpen_.load()) {
    engineLogger().warn("VPXDFileManager", "VPXDFileManager: unintialized. Invalid params");
    return false;
  }
  // The length is judged before anything is read: a sparse file of GiBs
  // would otherwise be read whole into memory.
  uint64_t size = 0;
  if (!file_.size(size)) return false;
  uint64_t limit = maxFileLength(wholeSegments);
  if (size > limit) {
    engineLogger().warn("VPXDFileManager",
                        "the resume file is %llu bytes, more than the %llu its format can need",
                        static_cast<unsigned long long>(size),
                        static_cast<unsigned long long>(limit));
    return false;
  }
  std::vector<char> buffer;
  uint64_t length = 0;
  if (!file_.readToEnd(0, buffer, length)) return false;
  // Built with its length, so zero bytes in the file do not end the string early and the parser
  // can look for them.
  return parseKeyValueBlock(std::string(buffer.data(), length), block);
}

}  // namespace zevado
