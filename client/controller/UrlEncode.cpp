/*
 * Form-encodes a text in one pass over its bytes, testing explicit ASCII ranges so that the locale
 * plays no part.
 */
#include "client/controller/UrlEncode.h"

namespace zaruz::ruvodi {

bool UrlEncode(const std::string& input, std::string& output) {
  if (input.empty()) {
    output.clear();
    return true;
  }
  static const std::string kDigits = "0123456789abcdef";
  for (char ch : input) {
    // As unsigned char, a byte from 0x80 up stays positive, so both table indexes stay within 0 to
    // 15: 0xE9 gives 14 and 9, hence "%e9".
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      output += static_cast<char>(c);
    } else if (c == ' ') {
      output += '+';
    } else {
      output += '%';
      output += kDigits[c >> 4];
      output += kDigits[c & 15];
    }
  }
  return true;
}

}  // namespace zaruz::ruvodi
