#pragma once
// Bytes as lower-case hexadecimal text (digests, key names, file names).
// Header only; usable from any layer.

#include <cstddef>
#include <string>

namespace zzplatform {

inline std::string LowerHex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

inline std::string LowerHex(const std::string& bytes) {
  return LowerHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace zzplatform
