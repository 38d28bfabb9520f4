#pragma once
// The resume file ("<output path>.vpxd") of a segmented download: how many
// bytes of each segment are on disk, and a block of key/value pairs that
// identifies the download. It lives across runs: a later run reads it back to
// decide whether and where to resume.
//
// Layout (ASCII):
//   0            18 bytes  "Zaruz_Download_001"
//   18           1 byte    "\n", overwritten by record 0 once it is written
//   18 + 21*i    21 bytes  record of segment i: printf("%20llu\n", bytes on disk)
//   18 + 21*(W+1)          "<headers>" then "@START@key{|}value@END@" per key in
//                          ascending byte order, then "</headers>"; no newline,
//                          no terminating zero. W = whole segments (N / S).
//                          A value holding '@', '<', '>' or a control byte is
//                          written as "@START@key.hex{|}<hex of the value>@END@".
//                          The block is at most kMaxResumeBlockLength bytes.
// Slots never written are holes and read as 0. Each record write is one
// 21-byte positioned write.
//
// One manager per download. writeSegmentRecord and readSegmentRecord may run
// on different threads at once (each is one positioned file operation on its
// own buffer); open, close, reset and deleteFile run while no other thread
// uses the manager.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "download/Clock.h"
#include "download/DLEFileHandle.h"
#include "download/IQuotaProvider.h"

namespace zevado {

constexpr const char* kResumeFileSuffix = ".vpxd";
constexpr const char* kResumeSignature = "Zaruz_Download_001";
constexpr uint64_t kResumeSignatureLength = 18;
constexpr uint64_t kResumeRecordLength = 21;
// The longest key/value block written or read, and the longest resume file
// read at all (about 12 million segments).
constexpr uint64_t kMaxResumeBlockLength = 64 * 1024;
constexpr uint64_t kMaxResumeFileLength = 256ull * 1024 * 1024;

class VPXDFileManager {
 public:
  using KeyValueMap = std::map<std::string, std::string>;

  explicit VPXDFileManager(Clock& clock = Clock::system(),
                           IQuotaProvider& quota = systemQuotaProvider());

  // Opens the existing file for reading and writing; true at once when open.
  bool open(const std::string& path);
  // Closes the file when open.
  void close();
  // Closes, then deletes the file; true when there is no path or it is gone.
  bool deleteFile();
  // Starts the file again after a failed resume: closes, deletes, creates an
  // empty file, opens it and writes the signature and the given block, so the
  // download stays resumable.
  bool reset(const KeyValueMap& block, uint64_t wholeSegments);

  bool writeHeader();
  // True when the file starts with the signature (format "001").
  bool checkHeader();
  bool writeSegmentRecord(uint64_t segmentIndex, uint64_t bytes);
  // The record of the segment. A slot never written, a record that cannot be
  // parsed, or one claiming more than maxBytes reads as 0. False only when
  // the manager is not open or the file cannot be read.
  bool readSegmentRecord(uint64_t segmentIndex, uint64_t& bytes, uint64_t maxBytes = UINT64_MAX);
  bool writeKeyValueBlock(const KeyValueMap& block, uint64_t wholeSegments);
  // Reads the block: false when the file cannot be read, is longer than a
  // file of wholeSegments whole segments can be (maxFileLength; checked before
  // reading), or the block's frame is broken; an empty block gives an empty
  // map. A later equal key wins.
  bool readKeyValueBlock(KeyValueMap& block, uint64_t wholeSegments = UINT64_MAX);
  // The longest file the format allows for wholeSegments whole segments:
  // signature, W + 1 record slots and the longest block; never more than
  // kMaxResumeFileLength.
  static uint64_t maxFileLength(uint64_t wholeSegments);

  bool isOpen() const { return isOpen_.load(); }
  const std::string& path() const { return path_; }

  // The block's text as written to the file; the reader of a block's text.
  static std::string formatKeyValueBlock(const KeyValueMap& block);
  static bool parseKeyValueBlock(const std::string& fileText, KeyValueMap& block);
  // Parses one 21-byte record; false when it is not a right-aligned decimal
  // in 20 characters followed by a newline.
  static bool parseRecord(const char* record, uint64_t& bytes);

 private:
  std::atomic<bool> isOpen_{false};
  DLEFileHandle file_;
  std::string path_;
};

}  // namespace zevado
