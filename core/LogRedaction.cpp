/*
 * Prepares text for log lines in separate steps: one strips secrets from URLs, one spells out
 * control characters, one spots signed tokens. Each leaves its input unchanged.
 */
#include "core/LogRedaction.h"

#include "core/UrlSecrets.h"

namespace zevozo {

std::string redactUrlForLog(const std::string& url) {
  std::string out = url.substr(0, url.find_first_of("?#"));
  size_t scheme = out.find("://");
  if (scheme == std::string::npos) return redactTokenSegments(out);
  size_t authority = scheme + 3;
  size_t end = out.find('/', authority);
  if (end == std::string::npos) end = out.size();
  size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= authority) {
    out.erase(authority, at + 1 - authority);
    end -= at + 1 - authority;
  }
  return out.substr(0, end) + redactTokenSegments(out.substr(end));
}

std::string escapeControlsForLog(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, since UTF-8 bytes can be negative as char and would then pass for control
    // characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    }
  }
  return out;
}

bool containsSignedToken(const std::string& text) {
  size_t first = text.find("eyJ");
  return first != std::string::npos && text.find(".eyJ", first) != std::string::npos;
}

}  // namespace zevozo
