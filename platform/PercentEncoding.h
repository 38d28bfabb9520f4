#pragma once
// Percent-escaping of URL text with upper-case hexadecimal digits. Header
// only; usable from any layer. (The sign-in client's form encoding, a space
// as "+" and lower-case digits, is a rule of its own and lives with it.)

#include <string>
#include <string_view>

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

}  // namespace zzplatform
