#pragma once
// Base64 (RFC 4648 section 4) and Base64URL (section 5) coding and hex
// decoding. The decoder is lenient on purpose: one table serves both
// alphabets, so padded and unpadded, standard and URL texts decode alike, and
// a byte of neither alphabet counts as 0 instead of failing. Unusable lengths
// give an empty result:
//   length 1                         -> empty
//   "=" padding, length not a multiple of 4 -> empty
//   unpadded, length % 4 == 3 or 2   -> as if "=" or "==" followed
//   unpadded, length % 4 == 1        -> the last character is ignored

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zaruz::ruvodi::internal {

class EncodingUtils {
 public:
  // Padded with "=" to a multiple of 4; a negative or zero length gives "".
  std::string Base64Encode(const unsigned char* bytes, int32_t length) const;
  // "=" padding only with `pad`.
  std::string Base64UrlEncode(const unsigned char* bytes, uint64_t length, bool pad) const;
  // The decoded bytes (any byte value); never fails loudly.
  std::string Base64Decode(const std::string& text) const;
  // An odd length makes the first digit a byte of its own; then pairs, high
  // digit first. A new buffer of the bytes followed by one zero byte, and
  // their count; false (no buffer, length 0) on any character that is no hex digit.
  bool HexDecode(const char* hex, std::unique_ptr<unsigned char[]>& buffer, size_t& length) const;
};

}  // namespace zaruz::ruvodi::internal
