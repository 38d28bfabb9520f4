/*
 * Builds and reads query texts on top of two helpers: UrlEncode for each key and value, and a
 * regex splitter for the way back. Building encodes but parsing does not decode, so a round trip
 * returns the encoded forms. The appending functions leave earlier output in place, which lets
 * calls be chained.
 */
#include "client/platform/RuvodiStringUtils.h"

#include <regex>

#include "client/controller/UrlEncode.h"

namespace zaruz::ruvodi::internal {

bool FormUrlEncode(const char* text, std::string& output) {
  if (!text) return false;
  if (*text == '\0') return true;
  std::string encoded;
  UrlEncode(text, encoded);
  output += encoded;
  return true;
}

bool RuvodiStringUtils::BuildQueryString(const QueryPairs* pairs, std::string& output) {
  if (!pairs) return false;
  for (const auto& [key, value] : *pairs) {
    std::string k, v;
    UrlEncode(key, k);
    UrlEncode(value, v);
    if (!output.empty()) output += '&';
    output += k + "=" + v;
  }
  return true;
}

bool RuvodiStringUtils::ParseQueryString(const std::string& text, QueryPairs* pairs) {
  if (!pairs) return false;
  if (text.empty()) return true;
  for (const std::string& part : SplitByRegex(text, "&")) {
    std::vector<std::string> pieces = SplitByRegex(part, "=");
    // "a=1&b=&c" adds just (a, 1): "b=" and "c" each split into one piece. "=x" splits into "" and
    // "x" and so adds a pair with an empty key.
    if (pieces.size() == 2) pairs->emplace_back(pieces[0], pieces[1]);
  }
  return true;
}

std::vector<std::string> RuvodiStringUtils::SplitByRegex(const std::string& text,
                                                         const std::string& pattern) {
  std::vector<std::string> pieces;
  try {
    std::regex re(pattern);
    // The -1 selects the text between matches instead of the matches.
    std::sregex_token_iterator it(text.begin(), text.end(), re, -1), end;
    for (; it != end; ++it) pieces.push_back(*it);
  } catch (const std::exception&) {
    // Matching can throw too, so pieces already collected are dropped and the whole text is
    // returned.
    pieces.clear();
  }
  if (pieces.empty()) pieces.push_back(text);
  return pieces;
}

bool RuvodiStringUtils::ConvertNativeStringToString(const std::string& native, std::string& text) {
  text = native;
  return true;
}

bool RuvodiStringUtils::ConvertStringToNativeString(const std::string& text, std::string& native) {
  native = text;
  return true;
}

bool RuvodiStringUtils::EqualsIgnoreCase(std::string a, std::string b) {
  if (a.size() != b.size()) return false;
  // Works on bytes and ignores the locale: the bytes of non-ASCII UTF-8 letters must match
  // exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace zaruz::ruvodi::internal
