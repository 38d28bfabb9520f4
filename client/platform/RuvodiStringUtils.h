#pragma once
// Query texts (key "=" value pairs joined by "&"), splitting at a regular
// expression, native-string copies and a case-insensitive comparison.

#include <string>
#include <utility>
#include <vector>

namespace zaruz::ruvodi::internal {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Appends the form encoding (UrlEncode) of the zero-terminated text to the
// output, which is not cleared first. Always true (false for a null text).
bool FormUrlEncode(const char* text, std::string& output);

class RuvodiStringUtils {
 public:
  // For each pair: "&" when the output is not empty, then the encoded key,
  // "=" and the encoded value, appended. False only without a list.
  static bool BuildQueryString(const QueryPairs* pairs, std::string& output);
  // Splits at "&", then each part at "="; a part that gives exactly two
  // pieces adds (key, value), in order; others (no "=", an empty value, more
  // than one "=") are skipped. Nothing is percent-decoded. Appends; false only
  // without a list.
  static bool ParseQueryString(const std::string& text, QueryPairs* pairs);
  // The pieces between matches of the ECMAScript pattern, the one before the
  // first match included even when empty, then the rest after the last match
  // when it is not empty: "a&&b" -> [a, "", b], "&a" -> ["", a], "a&" -> [a],
  // "" -> [""]. A pattern that does not compile gives the whole text.
  static std::vector<std::string> SplitByRegex(const std::string& text, const std::string& pattern);

  // The native string is the same UTF-8 text here: copies, true.
  static bool ConvertNativeStringToString(const std::string& native, std::string& text);
  static bool ConvertStringToNativeString(const std::string& text, std::string& native);
  // Equal after lower-casing ASCII letters.
  static bool EqualsIgnoreCase(std::string a, std::string b);
};

}  // namespace zaruz::ruvodi::internal
