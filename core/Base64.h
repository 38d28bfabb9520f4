#pragma once
// Standard Base64 (A-Z a-z 0-9 + /, "=" padding, no line breaks) for byte
// buffers, with a lenient decoder for text that arrives wrapped or padded per
// group. Both log through `logger` when given, else through ZevozoLog with the
// component "StringUtils". Reentrant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace zevozo {

// Appends the Base64 form of bytes[0, length) to `out` (callers pass it empty).
// Null bytes or length <= 0: level 40 "Invalid arguments to
// utilEncodeDataInBase64.", `out` untouched, false.
bool utilEncodeDataInBase64(const unsigned char* bytes, int32_t length, std::string& out,
                            AbstractLogger* logger = nullptr);

// Decodes the zero-terminated `text` (to its terminator: `length` must be
// non-zero and is otherwise unused). Bytes from "0" to "z" plus "+" and "/" are
// data, four to a group (letters outside the alphabet count as 0); every other
// byte is skipped. "=" may only end a group, and a padded group ends only
// itself. Success: *decodedLength = number of bytes, and `buffer` (when given)
// receives exactly those bytes; true. Null text or length 0: level 40
// "Invalid arguments to utilDecodeBase64Data."; malformed input: level 40
// "Failed to decode from base 64."; both false with the outputs untouched.
bool utilDecodeBase64Data(const char* text, int32_t length, std::vector<unsigned char>* buffer,
                          size_t* decodedLength, AbstractLogger* logger = nullptr);

}  // namespace zevozo
