#include "core/HelperRequestLogLine.h"

#include "core/LogRedaction.h"

namespace zevozo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isContinuation(unsigned char b) { return (b & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence at text[i] (which is not
// ASCII) and its code point; 0 when the bytes there are not one.
size_t decodeUtf8(const std::string& text, size_t i, char32_t* codePoint) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > text.size() || at(1) < low || at(1) > high) return 0;
  char32_t cp = lead & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) {
    if (!isContinuation(at(k))) return 0;
    cp = (cp << 6) | (at(k) & 0x3f);
  }
  *codePoint = cp;
  return length;
}

// Characters that move text to another line or another direction on a
// reader's screen while the line itself holds none of the C0 controls.
bool breaksOrTurnsTheLine(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f)          // C1 controls, NEL (U+0085) among them
         || cp == 0x2028 || cp == 0x2029     // line and paragraph separators
         || (cp >= 0x202a && cp <= 0x202e)   // embeddings, overrides, their end
         || (cp >= 0x2066 && cp <= 0x2069);  // isolates, their end
}

// The spelt-out form of the character at text[i]; *consumed its bytes.
std::string spellCharacter(const std::string& text, size_t i, bool quoted, size_t* consumed) {
  const char c = text[i];
  const auto byte = static_cast<unsigned char>(c);
  *consumed = 1;
  if (byte < 0x80) {
    if (quoted && (c == '\\' || c == '"')) return std::string{'\\', c};
    return escapeControlsForLog(std::string(1, c));
  }
  char32_t cp = 0;
  const size_t length = decodeUtf8(text, i, &cp);
  if (length == 0) return std::string{'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
  *consumed = length;
  if (!breaksOrTurnsTheLine(cp)) return text.substr(i, length);
  std::string spelt = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) spelt += kHex[(cp >> shift) & 0xf];
  return spelt;
}

// The text spelt out, quoted or not, and cut at kHelperLogFieldBytes.
std::string spellOut(const std::string& text, bool quoted) {
  std::string body;
  bool cut = false;
  for (size_t i = 0; i < text.size();) {
    size_t consumed = 0;
    const std::string spelt = spellCharacter(text, i, quoted, &consumed);
    if (body.size() + spelt.size() > kHelperLogFieldBytes) {
      cut = true;
      break;
    }
    body += spelt;
    i += consumed;
  }
  if (quoted) body = "\"" + body + "\"";
  if (cut) body += "[cut from " + std::to_string(text.size()) + " bytes]";
  return body;
}

}  // namespace

std::string HelperRequestLogLine(const zzplatform::HelperRequestOutcome& outcome) {
  // The answer and the reason are the daemon's own texts; they are spelt out
  // all the same, so that the line stays one line whatever they hold.
  std::string line =
      "request for " + spellOut(outcome.processPath, true) + ": " + spellOut(outcome.answer, false);
  if (!outcome.reason.empty() || outcome.reasonSubject) {
    line += " | " + spellOut(outcome.reason, false);
  }
  if (outcome.reasonSubject) line += ": " + spellOut(*outcome.reasonSubject, true);
  return line;
}

}  // namespace zevozo
