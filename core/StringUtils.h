#pragma once
// The framework's free string helpers. All text is a byte string holding UTF-8.
// Nothing here keeps state between calls; every function may be called from any
// thread. Output parameters are replaced unless a function says it appends.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/VersionParts.h"

namespace zevozo {

using QueryParameters = std::map<std::string, std::string>;

namespace StringUtils {

// --- copies, numbers, case -------------------------------------------------

// destination = source; true.
bool copyString(const std::string& source, std::string& destination);

// As atoi / atoll read the text: leading white space, optional sign, digits up to
// the first other character; 0 when there are none. A number out of the 32-bit
// range is refused by getIntFromString: 0, as for no number, never wrapped;
// getInt64FromString gives what strtoll gives (clamped). Never undefined
// behaviour.
int32_t getIntFromString(const std::string& text);
int64_t getInt64FromString(const std::string& text);

// "0x"/"0X" at the very start selects hexadecimal, anything else decimal; both
// skip leading white space, take an optional sign and stop at the first
// character that cannot continue the number. Empty or digit-less text gives 0.
int64_t parseHexOrDecimal(const std::string& text);

// "%d", "%lld" and "%f" (whole text whatever the magnitude); true.
bool getStringFromInt(int32_t value, std::string& out);
bool getStringFromInt64(int64_t value, std::string& out);
bool getStringFromDouble(double value, std::string& out);
// "%d" and "%ld"; formatInt is intToString under the name other callers know.
std::string intToString(int32_t value);
std::string formatInt(int32_t value);
std::string longToString(int64_t value);

// Every byte through the C library's tolower / toupper: ASCII letters change,
// other bytes stay.
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);

// Plain copies: native text is already UTF-8. Kept as the named points where
// text enters or leaves JSON values.
std::string toUTF8String(const std::string& text);
std::string fromUTF8String(const std::string& text);

// A new random UUID: 36 characters, upper-case hexadecimal in groups 8-4-4-4-12
// joined by hyphens, no braces. True.
bool generateUUIDString(std::string& out);

// "Error <n> <system text for n>"; -1 stands for the calling thread's errno.
std::string getErrorText(int errorNumber = -1);

// --- URL text --------------------------------------------------------------

// Percent-escapes every byte except ASCII letters, digits and -._~!*'() as "%XX"
// (upper-case hex). False, text unchanged, when the text is not valid UTF-8.
bool urlEncode(std::string& text);

// Replaces every "%XX" escape by its byte; "+" stays "+". True at once for empty
// text. False, text unchanged, when the text or the decoded bytes are not valid
// UTF-8, or an escape is malformed ("%" not followed by two hex digits).
bool urlDecode(std::string& text);
// The same from a zero-terminated string into `out` (empty input: empty output,
// true). Null input or a failed decode: false, `out` unchanged.
bool urlDecodeCString(const char* text, std::string& out);

// Adds the pairs of the URL's query (after the first "?", to the end: a "#"
// fragment is not cut off) to `params`: pieces split at "&", each split at "=";
// the first two sub-pieces make a pair (a later pair with the same key wins),
// a piece without "=" is ignored. Nothing is percent-decoded. False only for an
// empty URL.
bool getQueryParameters(const std::string& url, QueryParameters& params);

// The URL with every pair of `params` (in key order) appended as key=value
// before any "#" fragment, the first with "?" unless the URL's query already
// holds a key=value pair, the rest with "&". Nothing is escaped.
std::string appendQueryParameters(const std::string& url, const QueryParameters& params);

// --- other text operations -------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut-off sequence. Empty text is valid.
bool isValidUTF8(const std::string& text);
// The length (one to four) of the well-formed UTF-8 sequence at text[at] by
// the same rule, with its code point in *codePoint; 0 when the bytes there
// are not one (at past the end included).
size_t decodeUTF8(const std::string& text, size_t at, uint32_t* codePoint);
// Appends the code point's UTF-8 bytes (one to four); code points up to
// U+10FFFF, surrogates encoded as they are.
void appendUTF8(std::string& out, uint32_t codePoint);

// Replaces every occurrence of a non-empty `search`, left to right, never
// rescanning inserted text. An empty `search` changes nothing.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);

// Clears `pieces` and fills it with the runs between occurrences of `delimiter`,
// empty runs included ("a.b." -> a, b, ""); empty text gives no pieces. Returns
// the number of pieces. An empty delimiter makes non-empty text one piece.
int32_t split(std::vector<std::string>& pieces, const std::string& text,
              const std::string& delimiter);

// The items with `separator` between neighbours; an empty list gives "".
void join(std::string& out, const std::vector<std::string>& items, const std::string& separator);

// Reads up to the first five dotted parts with atoi into parts one to five;
// parts the text lacks keep their value. True.
bool parseVersionParts(const std::string& text, VersionParts& parts);
// The first unequal part of one to five decides: -1, 0 or 1.
int compareVersionParts(const VersionParts& a, const VersionParts& b);

// Every dotted part read with parseHexOrDecimal ("" gives an empty list).
std::vector<int64_t> parseVersionNumbers(const std::string& text);
// -1 when a is lower, 0 equal, 1 higher. Position by position; when one list is
// a prefix of the other the shorter is lower (1.2 < 1.2.0).
int compareVersionStrings(const std::string& a, const std::string& b);

}  // namespace StringUtils
}  // namespace zevozo
