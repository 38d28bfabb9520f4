/*
 * Checks data against a list of per-segment hashes and writes such lists. The state is a segment
 * size, a last segment size and a map from zero-based segment index to hash text; it is filled
 * either by initialize from an XML file or by createSignatureFile from the data itself. One of
 * them has to succeed before isSegmentValid or isAssetValid can compare against real values.
 * isAssetValid reads a file piece by piece and hands each piece to isSegmentValid, which hashes it
 * through getSignatureStringOfData and compares the text. In the XML, segment numbers start at 1,
 * in the map at 0.
 */
#include "packages/ValidatorBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <memory>
#include <vector>

#include "core/FileUtils.h"
#include "core/XMLParser.h"
#include "core/ZevozoLog.h"
#include "platform/FdGuard.h"
#include "platform/HexText.h"

namespace zzpackages {

namespace {

// The value of the leading decimal digits, as C's atoi reads them (leading white
// space and a sign allowed, anything after the digits ignored), or 0 when the
// text does not start with a number. Negative numbers and numbers beyond 32 bits
// read as 0 too: for sizes and counts they are as invalid as no number at all.
uint32_t leadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // The product cannot overflow 64 bits, because the check below returns before value can pass
    // 32 bits: "4294967295" is still accepted, while "4294967296" gives 0.
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return 0;
  }
  return negative ? 0 : static_cast<uint32_t>(value);
}

// Whether the text's leading decimal number (after blanks and a sign) is
// larger than 32 bits hold.
bool beyond32Bits(const std::string& text) {
  // Repeats the scan of leadingNumber because that function's 0 is ambiguous: it stands for "0",
  // for no number and for one that is too large. The sign is skipped without effect, so
  // "-4294967296" is also reported as beyond 32 bits.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return true;
  }
  return false;
}

// Reads up to `want` bytes, retrying short reads; the count read, or -1.
ssize_t readFully(int fd, unsigned char* buffer, size_t want) {
  size_t done = 0;
  while (done < want) {
    const ssize_t n = ::read(fd, buffer + done, want - done);
    if (n < 0) {
      // A signal that interrupts the read before any byte arrives is no failure, so the same range
      // is asked for again.
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file is the only way to a count below `want`, so callers may take a short count as
    // the end of the data.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// A data file for reading: a regular file, opened without following a final
// link and without blocking on a FIFO.
int openDataFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file tested is the one
  // that will be read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  // O_NONBLOCK was needed only for the open; it is taken off again so that reads behave as usual.
  // A failure here is ignored and the descriptor is still returned.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

ValidatorBase::ValidatorBase(int type, const char* typeName) : type_(type), typeName_(typeName) {}

ValidatorBase::~ValidatorBase() = default;

void ValidatorBase::log(int level, const char* method, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  ZevozoLogMethodToV(logger_, level, "Validator", method, format, args);
  va_end(args);
}

uint64_t ValidatorBase::getAssetSize() const {
  // Without this test, size() - 1 would wrap around for an empty map.
  if (hashes_.empty()) return 0;
  // All segments but the last are full. With a segment size of 1000, three hashes and a last size
  // of 200, this gives 1000 * 2 + 200 = 2200.
  return static_cast<uint64_t>(segmentSize_) * (hashes_.size() - 1) + lastSegmentSize_;
}

uint32_t ValidatorBase::getSegmentSize() const { return segmentSize_; }

bool ValidatorBase::getHashValueInHex(const unsigned char* bytes, uint32_t n, char* buffer,
                                      uint32_t size) const {
  // Each byte takes two digits, plus one for the terminator: 32 bytes need a buffer of 65. The sum
  // is made in 64 bits so that a large n cannot wrap to a small requirement. Null `bytes` is
  // accepted only when n is 0.
  if (!buffer || (!bytes && n > 0) || static_cast<uint64_t>(size) < 2ull * n + 1) {
    log(zevozo::kLogError, "getHashValueInHex",
        "Failed in getHashValueInHex  while calculating buffer requirement");
    return false;
  }
  const std::string hex = zzplatform::LowerHex(bytes, n);
  hex.copy(buffer, hex.size());
  // std::string::copy writes no terminator, so it is added here.
  buffer[hex.size()] = '\0';
  return true;
}

// Everything is parsed into locals and the fields are set only at the end, so a failed call leaves
// the values of an earlier successful one in place.
bool ValidatorBase::initialize(const std::string& xmlPath) {
  constexpr const char* kMethod = "initialize";
  zevozo::XMLParser xml;
  if (!xml.initWithXMLPath(xmlPath)) {
    log(zevozo::kLogError, kMethod, "Signature file could not be initialized");
    return false;
  }
  std::string text;
  if (!xml.stringValueForXQuery("//validationInfo/segmentSize", text)) {
    log(zevozo::kLogError, kMethod, "Segment size not specified");
    return false;
  }
  const uint32_t segmentSize = leadingNumber(text);
  // The upper bound also limits memory, since isAssetValid allocates a buffer of one whole
  // segment.
  if (segmentSize == 0 || segmentSize > kMaxValidatedSegmentSize) {
    log(zevozo::kLogError, kMethod, "Invalid segment size (%s) specified", text.c_str());
    return false;
  }
  if (!xml.stringValueForXQuery("//validationInfo/lastSegmentSize", text)) {
    log(zevozo::kLogError, kMethod, "Last segment size not specified");
    return false;
  }
  const uint32_t lastSegmentSize = leadingNumber(text);
  if (lastSegmentSize == 0) {
    log(zevozo::kLogError, kMethod, "Invalid Last segment size (%s) specified", text.c_str());
    return false;
  }
  if (lastSegmentSize > segmentSize) {
    log(zevozo::kLogError, kMethod, "Last segment size is more than segment size");
    return false;
  }
  if (!xml.stringValueForXQuery("//validationInfo/segmentCount", text)) {
    log(zevozo::kLogError, kMethod, "Segment count not specified");
    return false;
  }
  const uint32_t segmentCount = leadingNumber(text);
  if (segmentCount == 0) {
    log(zevozo::kLogError, kMethod, "Segment count is invalid");
    return false;
  }
  int nodes = 0;
  zevozo::CDNodeList list = xml.getNodeListForXQuery("//validationInfo/segments/segment", &nodes);
  // The count is tested for being positive before the cast, so a negative one cannot turn into a
  // large unsigned number.
  if (!list || nodes <= 0 || static_cast<uint32_t>(nodes) != segmentCount) {
    log(zevozo::kLogError, kMethod, "Segment count mismatch in the validation information");
    return false;
  }
  std::map<uint32_t, std::string> hashes;
  for (int i = 0; i < nodes; ++i) {
    zevozo::CDNode node = xml.getNodeAtIndexFromNodeList(list, i);
    const auto attributes = xml.getAttributeMapFromNode(node);
    const auto found = attributes.find("segmentNumber");
    if (found == attributes.end()) continue;
    const uint32_t number = leadingNumber(found->second);
    // A number too large for 32 bits names no segment of the file: the
    // validation data is wrong, not a segment to skip.
    if (beyond32Bits(found->second)) {
      log(zevozo::kLogError, kMethod, "Segment number (%s) is out of range", found->second.c_str());
      return false;
    }
    if (number == 0) continue;
    std::string hash;
    if (!xml.getNodeXMLString(node, hash)) hash.clear();
    // Number 1 in the XML becomes index 0, the index isAssetValid starts from. When a number
    // occurs twice, the later node replaces the earlier one.
    hashes[number - 1] = hash;
  }
  segmentSize_ = segmentSize;
  lastSegmentSize_ = lastSegmentSize;
  hashes_ = std::move(hashes);
  return true;
}

bool ValidatorBase::isSegmentValid(const unsigned char* data, uint32_t length,
                                   uint32_t index) const {
  constexpr const char* kMethod = "isSegmentValid";
  const auto stored = hashes_.find(index);
  if (stored == hashes_.end()) {
    log(zevozo::kLogError, kMethod, "SegmentID %lu is not present in validationXML MAP structure",
        static_cast<unsigned long>(index));
    return false;
  }
  std::string computed;
  if (!getSignatureStringOfData(data, length, computed)) {
    log(zevozo::kLogError, kMethod,
        "Failed to calculate the DataSignature of the downloaded data segment (segmentID=%lu)",
        static_cast<unsigned long>(index));
    return false;
  }
  // An exact text comparison: the stored hash must match in letter case and white space too.
  if (computed != stored->second) {
    log(zevozo::kLogError, kMethod,
        "Signature MISMATCH of segmentID %lu Download Data Signature = %s and Signature from "
        "ValidationXML = %s",
        static_cast<unsigned long>(index), computed.c_str(), stored->second.c_str());
    return false;
  }
  return true;
}

bool ValidatorBase::isAssetValid(const std::string& path) const {
  uint64_t size = 0;
  // The cheap tests come first, so a file of the wrong size is rejected without being read. A
  // segment size of 0 must be refused, as the loop below would never reduce `left`.
  if (!FileUtils::pathExists(path) || segmentSize_ == 0 ||
      !FileUtils::getFileSize(path, size) || size != getAssetSize()) {
    return false;
  }
  zzplatform::FdGuard fd(openDataFile(path));
  if (fd.get() < 0) {
    log(zevozo::kLogError, "isAssetValid", "Data file could not be opened at path %s", path.c_str());
    return false;
  }
  std::vector<unsigned char> chunk(segmentSize_);
  uint64_t left = size;
  for (uint32_t index = 0; left > 0; ++index) {
    // For 2200 bytes in segments of 1000, the pieces are 1000, 1000 and 200.
    const size_t want = left < segmentSize_ ? static_cast<size_t>(left) : segmentSize_;
    const ssize_t got = readFully(fd.get(), chunk.data(), want);
    // A file that shrank under us fails like a mismatching segment.
    if (got != static_cast<ssize_t>(want)) return false;
    if (!isSegmentValid(chunk.data(), static_cast<uint32_t>(want), index)) return false;
    left -= want;
  }
  return true;
}

bool ValidatorBase::createSignatureFile(const std::string& dataPath, const std::string& xmlPath,
                                        uint32_t segmentSize) {
  constexpr const char* kMethod = "createSignatureFile";
  zzplatform::FdGuard fd(openDataFile(dataPath));
  if (fd.get() < 0) {
    log(zevozo::kLogError, kMethod, "Data file could not be opened at path %s", dataPath.c_str());
    return false;
  }
  if (segmentSize == 0 || segmentSize > kMaxValidatedSegmentSize) return false;
  std::vector<unsigned char> chunk(segmentSize);
  std::map<uint32_t, std::string> hashes;
  uint32_t last = 0;
  for (uint32_t index = 0;; ++index) {
    const ssize_t got = readFully(fd.get(), chunk.data(), segmentSize);
    if (got < 0) return false;
    if (got == 0) break;
    std::string hash;
    if (!getSignatureStringOfData(chunk.data(), static_cast<size_t>(got), hash)) return false;
    hashes[index] = std::move(hash);
    last = static_cast<uint32_t>(got);
    // A short segment is the last one. When the file is an exact multiple of the segment size, the
    // loop ends on the next read of 0 bytes instead, and `last` stays a full segment.
    if (static_cast<size_t>(got) < segmentSize) break;
  }
  // The fields must be set before the call below, which writes from them. They keep the new values
  // even if writing the XML fails.
  segmentSize_ = segmentSize;
  lastSegmentSize_ = last;
  hashes_ = std::move(hashes);
  return writeValidationXml(xmlPath);
}

bool ValidatorBase::writeValidationXml(const std::string& xmlPath) const {
  zevozo::XMLParser xml;
  zevozo::CDNode root = nullptr;
  if (!xml.initWithXMLString("<validationInfo/>") || !xml.getRootNode(root)) return false;
  zevozo::CDNode segments = nullptr;
  if (!xml.createChildNodeWithNameAndValue("segmentSize", std::to_string(segmentSize_), root) ||
      !xml.createChildNodeWithNameAndValue("version", "1.0", root) ||
      !xml.createChildNodeWithNameAndValue("algorithm", typeName_, root) ||
      !xml.createChildNodeWithNameAndValue("segmentCount", std::to_string(hashes_.size()), root) ||
      !xml.createChildNodeWithNameAndValue("lastSegmentSize", std::to_string(lastSegmentSize_),
                                           root) ||
      !xml.createAndGetChildNodeWithNameAndValue("segments", "", root, segments)) {
    return false;
  }
  // The map is ordered, so segments are written by ascending number. The index is widened before
  // adding 1, which keeps the largest one from wrapping to 0.
  for (const auto& [index, hash] : hashes_) {
    zevozo::CDNode segment = nullptr;
    if (!xml.createAndGetChildNodeWithNameAndValue("segment", hash, segments, segment) ||
        !xml.addAttributeToNode(segment, "segmentNumber",
                                std::to_string(static_cast<uint64_t>(index) + 1))) {
      return false;
    }
  }
  return xml.writeToFile(xmlPath);
}

}  // namespace zzpackages
