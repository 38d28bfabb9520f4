/*
 * Converts between text and numbers, escaped URL text, UTF-8 code points and lists of parts. The
 * small helpers carry the larger ones: split feeds the query and version parsers, decodeUTF8
 * decides validity for isValidUTF8, and that check guards URL escaping in both directions. Results
 * come back by value or through a reference the caller owns, and a failed URL conversion leaves
 * that reference untouched.
 */
#include "core/StringUtils.h"
#include "platform/CaseText.h"
#include "platform/PercentEncoding.h"

#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zevozo {
namespace StringUtils {

namespace {

// Measures with a null buffer first, then prints into a string of exactly that length, so nothing
// is cut off. The size passed is one larger because the terminator lands on the string's own
// closing null. A failed or empty format gives an empty string.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

// The strict decoding, with valid UTF-8 on both sides.
bool percentDecode(const std::string& in, std::string& out) {
  if (!isValidUTF8(in)) return false;
  // Decoded into a local and swapped in last, so in and out may be the same string, as urlDecode
  // passes them.
  std::string decoded;
  if (!zzplatform::PercentDecodeStrict(in, decoded) || !isValidUTF8(decoded)) return false;
  out.swap(decoded);
  return true;
}

}  // namespace

bool copyString(const std::string& source, std::string& destination) {
  destination = source;
  return true;
}

int32_t getIntFromString(const std::string& text) {
  // Read as wide as the C library goes, then refused (0, as for no number)
  // when it does not fit: narrowing would turn 4294967297 into 1.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

int64_t getInt64FromString(const std::string& text) {
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

int64_t parseHexOrDecimal(const std::string& text) {
  if (text.empty()) return 0;
  // The prefix counts only at the first byte: "0x1F" gives 31, while "-0x1F" is read as decimal,
  // stops at the x and gives 0. The base is explicit, so "010" is ten, not octal eight.
  bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, hex ? 16 : 10));
}

bool getStringFromInt(int32_t value, std::string& out) {
  out = format("%d", value);
  return true;
}

bool getStringFromInt64(int64_t value, std::string& out) {
  out = format("%lld", static_cast<long long>(value));
  return true;
}

bool getStringFromDouble(double value, std::string& out) {
  out = format("%f", value);
  return true;
}

std::string intToString(int32_t value) { return format("%d", value); }

std::string formatInt(int32_t value) { return intToString(value); }

std::string longToString(int64_t value) { return format("%" PRId64, value); }

std::string toLower(const std::string& text) { return zzplatform::LowerCased(text); }

std::string toUpper(const std::string& text) {
  std::string out(text);
  // toupper accepts only unsigned char values and EOF; a plain char may be negative for bytes from
  // 0x80 up.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string toUTF8String(const std::string& text) { return text; }

std::string fromUTF8String(const std::string& text) { return text; }

bool generateUUIDString(std::string& out) {
  uuid_t id;
  uuid_generate_random(id);
  // Room for 36 characters and the terminator, which assign then leaves out.
  char text[37];
  uuid_unparse_upper(id, text);
  out.assign(text, 36);
  return true;
}

std::string getErrorText(int errorNumber) {
  // errno is read before any other call here can change it.
  int number = errorNumber == -1 ? errno : errorNumber;
  char buf[256];
  // The GNU strerror_r: thread-safe, returns the text (possibly not in buf).
  const char* text = strerror_r(number, buf, sizeof buf);
  return "Error " + format("%d", number) + " " + (text ? text : "");
}

bool urlEncode(std::string& text) {
  if (!isValidUTF8(text)) return false;
  text = zzplatform::PercentEncoded(text, "!*'()");
  return true;
}

bool urlDecode(std::string& text) {
  if (text.empty()) return true;
  return percentDecode(text, text);
}

bool urlDecodeCString(const char* text, std::string& out) {
  if (!text) return false;
  if (!*text) {
    out.clear();
    return true;
  }
  return percentDecode(std::string(text), out);
}

bool getQueryParameters(const std::string& url, QueryParameters& params) {
  if (url.empty()) return false;
  size_t q = url.find('?');
  if (q == std::string::npos) return true;
  // Two vectors, because split clears its output: piece refers into pieces and must survive the
  // filling of pair.
  std::vector<std::string> pieces, pair;
  split(pieces, url.substr(q + 1), "&");
  for (const std::string& piece : pieces) {
    // "a=b=c" stores b under a, and "a=" stores an empty value.
    if (split(pair, piece, "=") >= 2) params[pair[0]] = pair[1];
  }
  return true;
}

std::string appendQueryParameters(const std::string& url, const QueryParameters& params) {
  // The fragment is set aside before the query is read: "p?a=1#top" with b=2 becomes
  // "p?a=1&b=2#top". A key the URL already has is appended again, not replaced.
  size_t hash = url.find('#');
  std::string out = url.substr(0, hash);
  std::string fragment = hash == std::string::npos ? std::string() : url.substr(hash);
  QueryParameters present;
  getQueryParameters(out, present);
  size_t count = present.size();
  for (const auto& [key, value] : params) {
    out += count > 0 ? "&" : "?";
    out += key;
    out += "=";
    out += value;
    ++count;
  }
  return out + fragment;
}

size_t decodeUTF8(const std::string& text, size_t at, uint32_t* codePoint) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t length;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so byte(1) is read only when it exists.
  if (text.size() - at < length || byte(1) < lo || byte(1) > hi) return 0;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC starts at 0x2, grows to 0x82 and ends as 0x20AC.
  uint32_t cp = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  *codePoint = cp;
  return length;
}

bool isValidUTF8(const std::string& s) {
  uint32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t length = decodeUTF8(s, i, &cp);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The lead byte takes the top bits and each later byte six more, so U+20AC becomes E2 82 AC. The
// range is not checked here; the caller keeps cp within U+10FFFF.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != std::string::npos) {
    text.replace(pos, search.size(), replacement);
    // Stepping over the inserted text lets a replacement of "a" by "aa" end.
    pos += replacement.size();
  }
}

int32_t split(std::vector<std::string>& pieces, const std::string& text,
              const std::string& delimiter) {
  pieces.clear();
  if (text.empty()) return 0;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return 1;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(delimiter, start);
    if (pos == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, pos - start));
    // After a closing delimiter start equals text.size(), where find fails and substr still yields
    // the empty last piece.
    start = pos + delimiter.size();
  }
  return static_cast<int32_t>(pieces.size());
}

void join(std::string& out, const std::vector<std::string>& items, const std::string& separator) {
  // Cleared before the items are read, so out must not be one of them.
  out.clear();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
}

bool parseVersionParts(const std::string& text, VersionParts& parts) {
  std::vector<std::string> pieces;
  split(pieces, text, ".");
  int64_t* slots[] = {&parts.part1, &parts.part2, &parts.part3, &parts.part4, &parts.part5};
  // A part beyond 32 bits or without leading digits overwrites its slot with 0.
  for (size_t i = 0; i < pieces.size() && i < 5; ++i) *slots[i] = getIntFromString(pieces[i]);
  return true;
}

int compareVersionParts(const VersionParts& a, const VersionParts& b) {
  const int64_t av[] = {a.part1, a.part2, a.part3, a.part4, a.part5};
  const int64_t bv[] = {b.part1, b.part2, b.part3, b.part4, b.part5};
  for (int i = 0; i < 5; ++i) {
    if (av[i] < bv[i]) return -1;
    if (av[i] > bv[i]) return 1;
  }
  return 0;
}

std::vector<int64_t> parseVersionNumbers(const std::string& text) {
  std::vector<std::string> pieces;
  split(pieces, text, ".");
  std::vector<int64_t> numbers;
  numbers.reserve(pieces.size());
  // Unlike parseVersionParts, this keeps all parts and takes 64-bit and hexadecimal values; an
  // empty part, as in "1..2", counts as 0.
  for (const std::string& piece : pieces) numbers.push_back(parseHexOrDecimal(piece));
  return numbers;
}

// Parts compare as numbers, so 1.10 is above 1.9. Length decides only when the shared positions
// are equal, which puts an empty string below "0".
int compareVersionStrings(const std::string& a, const std::string& b) {
  std::vector<int64_t> av = parseVersionNumbers(a), bv = parseVersionNumbers(b);
  size_t n = av.size() < bv.size() ? av.size() : bv.size();
  for (size_t i = 0; i < n; ++i) {
    if (av[i] < bv[i]) return -1;
    if (av[i] > bv[i]) return 1;
  }
  if (av.size() < bv.size()) return -1;
  if (av.size() > bv.size()) return 1;
  return 0;
}

}  // namespace StringUtils
}  // namespace zevozo
