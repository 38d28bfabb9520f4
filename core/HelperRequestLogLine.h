#pragma once
// The privileged helper daemon's one log line per request.
//
// The daemon runs as root and its log (the journal under systemd) is read as
// root's word; every local user can send it a request. What the request
// carries (the program's path, and the refused argument or signer name that
// the reason quotes) reaches the line only spelt out: no line break of a
// caller starts a line of its own, and no quote of a caller ends the quoted
// path early, so nothing a caller sends reads as an answer root never gave.

#include <string>

#include "platform/HelperDaemon.h"

namespace zevozo {

// "request for \"<processPath>\": <answer>", then " | <reason>" when there is
// a reason. The path has its backslashes and double quotes escaped ("\\",
// "\""), and path and reason their control characters (escapeControlsForLog).
std::string HelperRequestLogLine(const zzplatform::HelperRequestOutcome& outcome);

}  // namespace zevozo
