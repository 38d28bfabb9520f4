#include "core/HelperRequestLogLine.h"

#include "core/LogRedaction.h"

namespace zevozo {

namespace {

// Inside quotes: the escapes first, so that those escapeControlsForLog adds
// stay distinguishable from a backslash of the caller's.
std::string quoteRequestField(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "\"" + escapeControlsForLog(escaped) + "\"";
}

}  // namespace

std::string HelperRequestLogLine(const zzplatform::HelperRequestOutcome& outcome) {
  // The answer is the daemon's own text; it is escaped all the same, so that
  // the line stays one line whatever it holds.
  std::string line =
      "request for " + quoteRequestField(outcome.processPath) + ": " + escapeControlsForLog(outcome.answer);
  if (!outcome.reason.empty()) line += " | " + escapeControlsForLog(outcome.reason);
  return line;
}

}  // namespace zevozo
