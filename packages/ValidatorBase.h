#pragma once
// ValidatorBase: per-segment hashes of one package asset, read from or written
// to its validation data (validation.xml), and the checks against them.
//
//   <validationInfo>
//     <segmentSize>N</segmentSize> <version>1.0</version> <algorithm>TYPE1|TYPE2</algorithm>
//     <segmentCount>C</segmentCount> <lastSegmentSize>L</lastSegmentSize>
//     <segments><segment segmentNumber="1">hex</segment>...</segments>
//   </validationInfo>
//
// The asset is segment size x (segments - 1) + last segment size bytes long.
// Subclasses supply the digest (MD5Validator "TYPE1", SHA256Validator "TYPE2").
// After initialize() a validator is read-only: isSegmentValid may be called from
// several threads at once. createSignatureFile and isAssetValid read files of
// their own and keep nothing between calls. Failures are false with one log
// line (component "Validator"); nothing throws.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/Logger.h"

namespace zzpackages {

// A segment is hashed in memory whole; validation data naming larger segments
// is refused rather than allocated (the download engine's own segments are a
// few MiB at most).
constexpr uint32_t kMaxValidatedSegmentSize = 64u * 1024 * 1024;

class ValidatorBase {
 public:
  virtual ~ValidatorBase();
  ValidatorBase(const ValidatorBase&) = delete;
  ValidatorBase& operator=(const ValidatorBase&) = delete;

  // Hashes `dataPath` in chunks of `segmentSize` and writes the validation data
  // to `xmlPath`. An empty file gives a document with segment count 0 (which
  // initialize refuses).
  virtual bool createSignatureFile(const std::string& dataPath, const std::string& xmlPath,
                                   uint32_t segmentSize);
  // Reads the validation data; true when it holds a consistent segment list.
  virtual bool initialize(const std::string& xmlPath);
  // The hash of data[0, length) equals the stored hash of segment `index`
  // (0-based); hashes compare as text, case included.
  virtual bool isSegmentValid(const unsigned char* data, uint32_t length, uint32_t index) const;
  // This algorithm's digest of bytes[0, count) as lower-case hex.
  virtual bool getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                        std::string& out) const = 0;
  // segment size x (stored hashes - 1) + last segment size; 0 with no hashes.
  virtual uint64_t getAssetSize() const;
  virtual uint32_t getSegmentSize() const;
  // The file has the asset's length and every segment matches.
  virtual bool isAssetValid(const std::string& path) const;
  // This algorithm's raw digest; *digestLength: buffer size in, digest size out.
  virtual bool computeHash(const unsigned char* data, uint32_t length, unsigned char* digest,
                           uint32_t* digestLength) const = 0;
  // Lower-case hex of bytes[0, n) into buffer (needs 2n + 1 bytes), terminated.
  virtual bool getHashValueInHex(const unsigned char* bytes, uint32_t n, char* buffer,
                                 uint32_t size) const;
  // Writes the current segment list as validation data.
  virtual bool writeValidationXml(const std::string& xmlPath) const;

  int type() const { return type_; }
  const std::string& typeName() const { return typeName_; }
  uint32_t lastSegmentSize() const { return lastSegmentSize_; }
  size_t storedHashCount() const { return hashes_.size(); }
  // Not owned; null logs through the process-wide log callback.
  void setLogger(zevozo::Logger* logger) { logger_ = logger; }

 protected:
  ValidatorBase(int type, const char* typeName);

 private:
  void log(int level, const char* method, const char* format, ...) const
      ZZ_PRINTF(4, 5);

  uint32_t segmentSize_ = 0;
  uint32_t lastSegmentSize_ = 0;
  int type_ = 0;
  std::map<uint32_t, std::string> hashes_;  // segment index -> lower-case hex
  std::string typeName_;
  zevozo::Logger* logger_ = nullptr;
};

}  // namespace zzpackages
