/*
 * Checks header names and values byte by byte against fixed character sets and reports only yes or
 * no, leaving the text unchanged.
 */
#include "core/HttpFieldSyntax.h"

namespace zevozo {

namespace {

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool IsHttpFieldValue(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte such as 0xe9 would be negative, hence below 0x20, and be
    // refused; the cast keeps it at 233.
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

bool IsHttpRequestField(std::string_view name, std::string_view value) {
  return IsHttpToken(name) && IsHttpFieldValue(value);
}

}  // namespace zevozo
