#include "core/HelperRequestLogLine.h"

#include "core/LogRedaction.h"
#include "core/StringUtils.h"

namespace zevozo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters that move text to another line or another direction on a
// reader's screen while the line itself holds none of the C0 controls.
bool breaksOrTurnsTheLine(uint32_t cp) {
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
  uint32_t cp = 0;
  const size_t length = StringUtils::decodeUTF8(text, i, &cp);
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
