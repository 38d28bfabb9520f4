#pragma once
// Percent-escaping of URL text with upper-case hexadecimal digits, and the
// two ways back. Header only; usable from any layer. (The sign-in client's
// form encoding, a space as "+" and lower-case digits, is a rule of its own and
// lives with it.)

#include <string>
#include <string_view>

#include "platform/HexText.h"

namespace zzplatform {

// Appends one byte as "%" and two upper-case hexadecimal digits.
inline void AppendPercentEscape(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// The text as one URL component: the unreserved bytes (ASCII letters and
// digits, "-", ".", "_", "~") and those in `alsoKept` stay, every other byte
// is escaped. "a b/c" -> "a%20b%2Fc"; with alsoKept "/": "a%20b/c".
inline std::string PercentEncoded(std::string_view text, std::string_view alsoKept = {}) {
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                            (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' ||
                            u == '~';
    if (unreserved || alsoKept.find(c) != std::string_view::npos)
      out += c;
    else
      AppendPercentEscape(out, u);
  }
  return out;
}

// Every "%" followed by two hexadecimal digits (either case) becomes its byte;
// "+" stays "+". False, `out` unchanged, when any "%" is not followed by two
// hexadecimal digits: "a%41" -> "aA", "a%4" and "%G0" fail.
inline bool PercentDecodeStrict(std::string_view text, std::string& out) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexDigitValue(text[i + 1]), lo = HexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    decoded.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  out.swap(decoded);
  return true;
}

// The same, except that a "%" not followed by two hexadecimal digits is kept as
// written: "a%4" -> "a%4", "%zz1" -> "%zz1", "%2541" -> "%41" (decoded once).
inline std::string PercentDecodeKeepingMalformed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int hi = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigitValue(text[i + 2]) : -1;
    if (lo < 0) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace zzplatform
