#pragma once
// The privileged helper daemon's one log line per request.
//
// The daemon runs as root and its log (the journal under systemd) is read as
// root's word; every local user can send it a request. What the request
// carries (the program's path, and the refused argument or signer name that
// the reason is about) reaches the line only spelt out and cut short: no line
// break of a caller starts a line or a record of its own, no quote of a
// caller ends a quoted text early, no character of a caller turns the rest
// of the line around on screen, and no length of a caller's text splits the
// line into records of the caller's text alone, so nothing a caller sends
// reads as an answer root never gave.

#include <cstddef>
#include <string>

#include "platform/HelperDaemon.h"

namespace zevozo {

// The most bytes one text takes on the line once spelt out; a longer one is
// cut there, at a character's end, and marked as cut.
inline constexpr size_t kHelperLogFieldBytes = 1024;

// "request for \"<processPath>\": <answer>", then " | <reason>" when there is
// a reason, and ": \"<reasonSubject>\"" when the reason is about a text of
// the caller's. Every text is spelt out:
//   - in the quoted ones a backslash or double quote gets a backslash before
//     it ("\\", "\"");
//   - C0 controls and DEL as escapeControlsForLog spells them ("\n", "\x1b");
//   - the C1 controls (NEL among them), the line and paragraph separators
//     (U+2028, U+2029) and the bidirectional embeddings, overrides and
//     isolates (U+202A-U+202E, U+2066-U+2069) as "\u" and four lower-case
//     hex digits ("\u2028");
//   - a byte that is not part of well-formed UTF-8 as "\x" and two hex digits
//     (so that the journal keeps the line as text);
// and each is cut to kHelperLogFieldBytes, the cut marked after it with
// "[cut from N bytes]" (N its length as sent; after the closing quote, where
// no caller's text can stand). The line stays under 4 KiB whatever the
// request held.
std::string HelperRequestLogLine(const zzplatform::HelperRequestOutcome& outcome);

}  // namespace zevozo
