#pragma once
// Which parts of a URL carry secrets, so that neither a log line nor another
// program's command line gets them.
//
// A token can ride in a URL in three places: a query or fragment parameter
// (device_token=..., code=..., session=...), the user information
// (user:password@), and a path segment (/continue/<token>). The shapes looked
// for are those the identity and workflow services issue:
//   - a signed token: text that starts with "eyJ" (a base64url JSON header)
//     and holds a "." after it;
//   - a long opaque token: at least kOpaqueTokenMinLength characters of the
//     base64, base64url or percent-escape alphabet (no "."), with both letters
//     and digits, that is not a UUID (ids are not credentials, and the logs
//     need them to follow a run).
// Short names, versions ("5.4.0.534") and file names ("RADOD.zip") never
// match.

#include <cstddef>
#include <string>

namespace zevozo {

inline constexpr size_t kOpaqueTokenMinLength = 32;

// Whether one piece of text (a path segment, a parameter value) has a
// token's shape.
bool looksLikeToken(const std::string& text);

// Whether a parameter of this name carries a credential: names holding
// "token", "secret", "password", "passwd", "credential", "session",
// "signature", "apikey", "api_key", "assertion", "ticket" or "jwt", and the
// names "code", "sig", "key", "sid" and "otp" (any case).
bool isSecretParameterName(const std::string& name);

// Whether the URL carries a secret anywhere: a password in its user
// information, a query or fragment parameter whose name is a secret's or
// whose value has a token's shape, or a path segment with a token's shape.
bool urlCarriesSecret(const std::string& url);

// The text with every "/"-separated segment that has a token's shape
// replaced by "****".
std::string redactTokenSegments(const std::string& path);

}  // namespace zevozo
