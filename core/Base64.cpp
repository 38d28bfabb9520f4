/*
 * Converts between bytes and base 64 text, three bytes to four characters, by way of a 24-bit word
 * cut into four 6-bit values. Both functions return false with a warning on input they refuse. The
 * encoder appends to its string, while the decoder replaces its buffer, and only after the whole
 * text has decoded.
 */
#include "core/Base64.h"

#include "core/ZevozoLog.h"

namespace zevozo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void warn(AbstractLogger* logger, const char* message) {
  if (logger) {
    logger->warn("", "%s", message);
  } else {
    ZevozoLog(kLogWarn, "StringUtils", "%s", message);
  }
}

unsigned value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// The range 0x30 to 0x7A also covers '=' (0x3D), which has to reach the decoder's padding checks.
bool taken(unsigned char c) { return (c >= 0x30 && c <= 0x7A) || c == '+' || c == '/'; }

}  // namespace

bool utilEncodeDataInBase64(const unsigned char* bytes, int32_t length, std::string& out,
                            AbstractLogger* logger) {
  if (!bytes || length <= 0) {
    warn(logger, "Invalid arguments to utilEncodeDataInBase64.");
    return false;
  }
  size_t n = static_cast<size_t>(length);
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // The bytes of "Man" make 0x4D616E, cut into 19, 22, 5 and 46: "TWFu".
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    // The missing bytes count as zero bits: "M" gives "TQ==", and "Ma" in the branch below gives
    // "TWE=".
    uint32_t v = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return true;
}

bool utilDecodeBase64Data(const char* text, int32_t length, std::vector<unsigned char>* buffer,
                          size_t* decodedLength, AbstractLogger* logger) {
  if (!text || length == 0) {
    warn(logger, "Invalid arguments to utilDecodeBase64Data.");
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char group[4];
  int filled = 0;
  // Reads up to the terminating NUL, which text must therefore have.
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!taken(c)) continue;
    group[filled++] = c;
    if (filled < 4) continue;
    filled = 0;
    // The padding decides the number of bytes: "TWFu" gives 3, "TWE=" 2 and "TQ==" 1. A '=' in the
    // first two places, or in the third without one in the fourth, fails.
    int yield = 3;
    if (group[0] == '=' || group[1] == '=') {
      yield = 0;
    } else if (group[2] == '=') {
      yield = group[3] == '=' ? 1 : 0;
    } else if (group[3] == '=') {
      yield = 2;
    }
    if (yield == 0) {
      warn(logger, "Failed to decode from base 64.");
      return false;
    }
    uint32_t v = (value(group[0]) << 18) | (value(group[1]) << 12) | (value(group[2]) << 6) |
                 value(group[3]);
    bytes.push_back(static_cast<unsigned char>(v >> 16));
    if (yield > 1) bytes.push_back(static_cast<unsigned char>(v >> 8));
    if (yield > 2) bytes.push_back(static_cast<unsigned char>(v));
  }
  // One to three characters are left over, so text with its padding cut off, such as "TWE", is
  // refused.
  if (filled != 0) {
    warn(logger, "Failed to decode from base 64.");
    return false;
  }
  if (decodedLength) *decodedLength = bytes.size();
  if (buffer) {
    if (bytes.empty()) {
      buffer->clear();
    } else {
      bytes.shrink_to_fit();
      buffer->swap(bytes);
    }
  }
  return true;
}

}  // namespace zevozo
