/*
 * Converts the image trailer between its struct and its 512 big-endian bytes, and supplies the
 * integer and range helpers this needs. Encoding writes the fields as given; decoding is where
 * they are checked, and the output struct is assigned only after every check has passed.
 */
#include "platform/DiskImageFormat.h"

#include <cstring>

namespace zzplatform {

uint32_t ReadBigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t ReadBigEndian64(const unsigned char* p) {
  return (uint64_t{ReadBigEndian32(p)} << 32) | ReadBigEndian32(p + 4);
}

void WriteBigEndian32(unsigned char* p, uint32_t v) {
  // Fills from the last byte backwards, taking the low byte each time: 0x01020304 is stored as 01
  // 02 03 04.
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xff);
}

void WriteBigEndian64(unsigned char* p, uint64_t v) {
  WriteBigEndian32(p, static_cast<uint32_t>(v >> 32));
  WriteBigEndian32(p + 4, static_cast<uint32_t>(v));
}

bool RangeInside(uint64_t offset, uint64_t length, uint64_t limit) {
  // Subtracting instead of adding avoids wrap-around, and the first test keeps the subtraction
  // from going below zero. With limit 12, offset 10 and length 5, the second test compares 5 with
  // 2 and fails.
  return offset <= limit && length <= limit - offset;
}

void EncodeDiskImageTrailer(const DiskImageTrailer& t, unsigned char* out) {
  std::memset(out, 0, kDiskImageTrailerSize);
  std::memcpy(out, kDiskImageMagic, sizeof kDiskImageMagic);
  WriteBigEndian32(out + 4, kDiskImageFormatVersion);
  WriteBigEndian32(out + 8, static_cast<uint32_t>(kDiskImageTrailerSize));
  WriteBigEndian64(out + kTrailerPayloadOffsetAt, t.payloadOffset);
  WriteBigEndian64(out + kTrailerPayloadLengthAt, t.payloadLength);
  WriteBigEndian64(out + kTrailerPlistOffsetAt, t.plistOffset);
  WriteBigEndian64(out + kTrailerPlistLengthAt, t.plistLength);
}

int DecodeDiskImageTrailer(const unsigned char* in, uint64_t fileSize, DiskImageTrailer* out) {
  if (!in || !out || fileSize < kDiskImageTrailerSize) return kDiskImageBadFormat;
  if (std::memcmp(in, kDiskImageMagic, sizeof kDiskImageMagic) != 0 ||
      ReadBigEndian32(in + 4) != kDiskImageFormatVersion ||
      ReadBigEndian32(in + 8) != kDiskImageTrailerSize)
    return kDiskImageBadFormat;
  DiskImageTrailer t;
  t.payloadOffset = ReadBigEndian64(in + kTrailerPayloadOffsetAt);
  t.payloadLength = ReadBigEndian64(in + kTrailerPayloadLengthAt);
  t.plistOffset = ReadBigEndian64(in + kTrailerPlistOffsetAt);
  t.plistLength = ReadBigEndian64(in + kTrailerPlistLengthAt);
  // Both ranges must end before the trailer: in a 1000-byte file they have to fit in the first 488
  // bytes. They are not compared with each other.
  const uint64_t body = fileSize - kDiskImageTrailerSize;
  if (!RangeInside(t.payloadOffset, t.payloadLength, body) ||
      !RangeInside(t.plistOffset, t.plistLength, body) || t.plistLength > kMaxImagePlistLength)
    return kDiskImageBadFormat;
  *out = t;
  return kDiskImageOk;
}

}  // namespace zzplatform
