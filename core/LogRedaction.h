#pragma once
// What a log line may carry of outside text.
//
// URLs: query strings and fragments carry tokens, signatures and session ids,
// a user:password@ part carries a password, and a path segment can be a token
// itself (core/UrlSecrets.h); none of them is needed to follow a run. Every
// URL that goes into a log goes through redactUrlForLog.
//
// Tokens: a message that holds an access or device token (a signed token:
// "eyJ" and, from there on, ".eyJ") is replaced as a whole by every log target
// of the tree; containsSignedToken is that one test.
//
// Control characters: a value that holds a line break could otherwise start a
// line of its own in the log file, looking like the installer's. The file
// target escapes every line it formats (escapeControlsForLog), so callers need
// not.

#include <string>

namespace zevozo {

// The URL without its user information, query and fragment, and with every
// path segment that has a token's shape replaced by "****":
// "https://u:p@host/a/b?sig=1#x" gives "https://host/a/b",
// "https://host/continue/eyJh.eyJp.c2ln/x" gives "https://host/continue/****/x".
// Text that is not a URL loses whatever follows a '?' or '#' all the same,
// and its token-shaped segments.
std::string redactUrlForLog(const std::string& url);

// The text with every C0 control character and DEL spelt out: "\n", "\r",
// "\t", else "\x" and two lower-case hex digits ("\x1b", "\x7f"). Other bytes,
// UTF-8 included, are kept.
std::string escapeControlsForLog(const std::string& text);

// Whether the text holds "eyJ" and, at or after its first "eyJ", ".eyJ"
// (case-sensitive).
bool containsSignedToken(const std::string& text);

}  // namespace zevozo
