/*
 * Hands out one entry's bytes in pieces. A caller opens the reader once and then calls read until
 * it returns 0 or -1. Stored bytes go straight into the caller's buffer, while deflated ones pass
 * through input_, which fill loads as zlib runs dry. Both paths share the offset and byte
 * counters, and finish compares the totals once the data ends.
 */
#include "packages/ZipEntryReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/FdIo.h"

namespace zzpackages {

namespace {

constexpr size_t kReaderInputSize = 0x10000;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kEncryptedFlag = 0x1;

}  // namespace

ZipEntryReader::~ZipEntryReader() {
  // inflating_ is set only after inflateInit2 succeeds, so zlib state is released only if it was
  // set up.
  if (inflating_) inflateEnd(&stream_);
}

bool ZipEntryReader::canRead(const ZipEntryLayout& layout, std::string& error) {
  if (layout.flags & kEncryptedFlag) {
    error = "encrypted entries are not supported";
    return false;
  }
  if (layout.method != kStored && layout.method != kDeflated) {
    error = "compression method " + std::to_string(layout.method) + " is not supported";
    return false;
  }
  return true;
}

bool ZipEntryReader::open(int fd, const ZipEntryLayout& layout) {
  if (fd_ >= 0) {
    error_ = "reader already open";
    return false;
  }
  if (!canRead(layout, error_)) return false;
  // A deflated entry of no stored bytes is an empty file (as minizip took it).
  if (layout.method == kDeflated && layout.compressedSize > 0) {
    input_.reset(new (std::nothrow) unsigned char[kReaderInputSize]);
    // Negative window bits select raw deflate, since zip entries carry no zlib header or trailer.
    if (!input_ || inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      error_ = "out of memory";
      return false;
    }
    inflating_ = true;
  }
  // The descriptor is borrowed: nothing here closes it, so it must stay open while read is in use.
  fd_ = fd;
  layout_ = layout;
  nextIn_ = layout.dataOffset;
  remainingIn_ = layout.compressedSize;
  crc_ = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  return true;
}

bool ZipEntryReader::fill() {
  // With 150000 compressed bytes left, successive calls load 65536, 65536 and 18928.
  const size_t size = static_cast<size_t>(std::min<uint64_t>(remainingIn_, kReaderInputSize));
  if (!zzplatform::ReadFullyAt(fd_, input_.get(), size, nextIn_)) {
    error_ = "read error";
    return false;
  }
  nextIn_ += size;
  remainingIn_ -= size;
  stream_.next_in = input_.get();
  stream_.avail_in = static_cast<uInt>(size);
  return true;
}

long ZipEntryReader::finish() {
  // Set before the checks, so a later read returns 0 after success, while a failed check leaves
  // error_ set and gives -1 again.
  done_ = true;
  if (produced_ != layout_.uncompressedSize) {
    error_ = "data ends after " + std::to_string(produced_) + " of " +
             std::to_string(layout_.uncompressedSize) + " bytes";
    return -1;
  }
  if (crc_ != layout_.crc) {
    error_ = "CRC error";
    return -1;
  }
  return 0;
}

long ZipEntryReader::read(unsigned char* out, size_t capacity) {
  // An error is final: the first message is kept and further reads fail.
  if (fd_ < 0 || capacity == 0 || !error_.empty()) {
    if (error_.empty()) error_ = fd_ < 0 ? "reader not open" : "no room to read into";
    return -1;
  }
  if (done_) return 0;
  // Never more than the entry declares; once it is all there, one byte more
  // is asked for, which shows an entry that goes on.
  const uint64_t left = layout_.uncompressedSize - produced_;
  // For a 10-byte entry and a capacity of 4, want is 4, 4, 2 and then 1 for the probe. The 1 GiB
  // cap keeps the count within zlib's uInt.
  const size_t want = static_cast<size_t>(
      std::max<uint64_t>(1, std::min<uint64_t>({capacity, left, uint64_t{1} << 30})));
  size_t got = 0;
  if (!inflating_) {
    if (remainingIn_ == 0) return finish();
    got = static_cast<size_t>(std::min<uint64_t>(want, remainingIn_));
    if (!zzplatform::ReadFullyAt(fd_, out, got, nextIn_)) {
      error_ = "read error";
      return -1;
    }
    nextIn_ += got;
    remainingIn_ -= got;
  } else {
    if (streamEnded_) return finish();
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(want);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && remainingIn_ > 0 && !fill()) return -1;
      const int ret = inflate(&stream_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) {
        streamEnded_ = true;
        break;
      }
      if (ret != Z_OK) {
        // Z_BUF_ERROR: no progress with every stored byte read.
        error_ = ret == Z_BUF_ERROR ? "deflate stream cut short" : "damaged deflate data";
        return -1;
      }
    }
    got = want - stream_.avail_out;
    // The stream ended without output, as the probe after the last byte of a matching entry does.
    if (got == 0) return finish();
  }
  produced_ += got;
  // A probe that yields a byte lands here, 11 against 10 declared, before that byte reaches the
  // CRC.
  if (produced_ > layout_.uncompressedSize) {
    error_ = "more data than the " + std::to_string(layout_.uncompressedSize) + " bytes declared";
    return -1;
  }
  crc_ = static_cast<uint32_t>(crc32(crc_, out, static_cast<uInt>(got)));
  return static_cast<long>(got);
}

}  // namespace zzpackages
