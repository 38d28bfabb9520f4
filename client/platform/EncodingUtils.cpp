/*
 * Turns bytes into Base64 text, and Base64 or hex text back into bytes. Both encoders share one
 * routine and differ in the alphabet and padding they hand it, while the decoder takes either
 * alphabet through one lookup. The methods keep no state, so calls do not depend on each other.
 */
#include "client/platform/EncodingUtils.h"
#include "platform/HexText.h"

#include <cstring>

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Null or empty input gives an empty string. Full groups of 3 bytes become 4 characters: 4D 61 6E
// joins to 0x4D616E and splits into 19, 22, 5 and 46, which is TWFu.
std::string encode(const unsigned char* in, uint64_t len, const char* alphabet, bool pad) {
  std::string out;
  if (!in || len == 0) return out;
  out.reserve(static_cast<size_t>((len + 2) / 3 * 4));
  uint64_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left over fills two characters, the second holding its last 2 bits and four zero
  // bits: 4D gives 19 and 16, so TQ, then == if padding is wanted.
  if (len - i == 1) {
    uint32_t v = uint32_t{in[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (len - i == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

uint32_t decodeValue(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return 0;
}

}  // namespace

std::string EncodingUtils::Base64Encode(const unsigned char* bytes, int32_t length) const {
  if (length <= 0) return {};
  return encode(bytes, static_cast<uint64_t>(length), kStandard, true);
}

std::string EncodingUtils::Base64UrlEncode(const unsigned char* bytes, uint64_t length,
                                           bool pad) const {
  return encode(bytes, length, kUrl, pad);
}

std::string EncodingUtils::Base64Decode(const std::string& text) const {
  size_t n = text.size();
  if (n <= 1) return {};
  int pad = (text[n - 1] == '=') + (text[n - 2] == '=');
  if (pad > 0 && n % 4 != 0) return {};
  // The characters that count, and how many of them form the last, short group.
  size_t used = n;
  size_t tail = 0;
  if (pad > 0) {
    // With padding, the last four characters stay out of the main loop: TWE= has used 0 and tail
    // 3, so only the tail branch runs and gives 4D 61.
    tail = pad == 1 ? 3 : 2;
    used = n - 4;
  } else if (n % 4 == 3 || n % 4 == 2) {
    tail = n % 4;
    used = n - tail;
  } else if (n % 4 == 1) {
    used = n - 1;
  }
  std::string out;
  out.reserve(used / 4 * 3 + 2);
  for (size_t i = 0; i + 4 <= used; i += 4) {
    uint32_t v = (decodeValue(text[i]) << 18) | (decodeValue(text[i + 1]) << 12) |
                 (decodeValue(text[i + 2]) << 6) | decodeValue(text[i + 3]);
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  }
  if (tail == 3) {
    uint32_t v = (decodeValue(text[used]) << 18) | (decodeValue(text[used + 1]) << 12) |
                 (decodeValue(text[used + 2]) << 6);
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  } else if (tail == 2) {
    uint32_t v = (decodeValue(text[used]) << 18) | (decodeValue(text[used + 1]) << 12);
    out += static_cast<char>((v >> 16) & 0xff);
  }
  return out;
}

// Builds in a local buffer and hands it over at the end, so a bad digit leaves the caller's buffer
// empty and the length 0. The text abc gives 0A BC and length 2.
bool EncodingUtils::HexDecode(const char* hex, std::unique_ptr<unsigned char[]>& buffer,
                              size_t& length) const {
  buffer.reset();
  length = 0;
  if (!hex) return false;
  size_t n = std::strlen(hex);
  size_t count = (n + 1) / 2;
  // The extra byte holds the closing zero, so an empty text still gives a one-byte buffer and
  // true, with length 0.
  std::unique_ptr<unsigned char[]> out(new unsigned char[count + 1]);
  size_t i = 0, o = 0;
  if (n % 2 == 1) {
    int v = zzplatform::HexDigitValue(hex[0]);
    if (v < 0) return false;
    out[o++] = static_cast<unsigned char>(v);
    i = 1;
  }
  for (; i < n; i += 2) {
    int hi = zzplatform::HexDigitValue(hex[i]);
    // An even number of digits is left here, so the second index stays inside the text.
    int lo = zzplatform::HexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[o++] = static_cast<unsigned char>(hi << 4 | lo);
  }
  out[count] = 0;
  buffer = std::move(out);
  length = count;
  return true;
}

}  // namespace zaruz::ruvodi::internal
