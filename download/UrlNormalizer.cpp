/*
 * Walks the URL once, byte by byte, and writes each one as it is, as a decoded character or as an
 * upper-case escape. Each "%" in the result is followed by two hex digits, so normalising a result
 * again leaves it unchanged.
 */
#include "download/UrlNormalizer.h"
#include "platform/HexText.h"

#include <cstring>

namespace zevado {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isReserved(unsigned char c) {
  // strchr also finds the closing NUL of the set, so a zero byte is ruled out first.
  return c != 0 && std::strchr(":/?#[]@!$&'()*+,;=", c) != nullptr;
}

void appendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string UrlNormalizer::normalize(const std::string& url) {
  std::string out;
  out.reserve(url.size() + 16);
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      // A URL ending in "%4" has no complete escape there and ends in "%254".
      bool complete = i + 2 < url.size();
      int high = complete ? zzplatform::HexDigitValue(url[i + 1]) : -1;
      int low = complete ? zzplatform::HexDigitValue(url[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        unsigned char decoded = static_cast<unsigned char>(high * 16 + low);
        if (isUnreserved(decoded))
          out += static_cast<char>(decoded);
        else
          appendEscape(out, decoded);
        i += 2;
      } else {
        appendEscape(out, '%');
      }
    } else if (isUnreserved(c) || isReserved(c)) {
      out += static_cast<char>(c);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

}  // namespace zevado
