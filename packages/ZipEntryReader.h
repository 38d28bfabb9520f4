#pragma once
// Reads one entry's data straight from the archive file: stored or deflated,
// bounded by the entry's real (64-bit) sizes from its central record, the
// CRC-32 checked at the end. minizip still walks the directory; the data is
// read here because minizip 1.1 on 64-bit Linux keeps the all-ones 32-bit
// sizes of a zip64 entry and would read past the entry without checking it.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "packages/ZipEntryLayout.h"

namespace zzpackages {

class ZipEntryReader {
 public:
  ZipEntryReader() = default;
  ~ZipEntryReader();
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  // Whether the entry's data can be read here at all: false (with `error`)
  // for an encrypted entry or a method other than stored (0) and deflated (8).
  // Asked before anything of the entry is written.
  static bool canRead(const ZipEntryLayout& layout, std::string& error);

  // The entry laid out by readZipEntryLayout in the archive open at `fd`.
  // False (error() says why) when canRead refuses it.
  bool open(int fd, const ZipEntryLayout& layout);
  // Up to `capacity` bytes of the entry's data into `out`: the count, 0 at the
  // end of a whole and sound entry, -1 on an error (a read error, damaged
  // data, more or fewer bytes than the entry declares, a CRC mismatch).
  long read(unsigned char* out, size_t capacity);
  const std::string& error() const { return error_; }

 private:
  bool fill();
  long finish();

  int fd_ = -1;
  ZipEntryLayout layout_;
  uint64_t nextIn_ = 0;       // archive offset of the next stored byte to read
  uint64_t remainingIn_ = 0;  // stored bytes not read yet
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool inflating_ = false;
  bool streamEnded_ = false;
  bool done_ = false;
  z_stream stream_{};
  std::unique_ptr<unsigned char[]> input_;
  std::string error_;
};

}  // namespace zzpackages
