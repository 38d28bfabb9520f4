/*
 * Compiles the pattern anew on each call and turns std::regex_error, whether thrown by compiling
 * or by matching, into the fallback result.
 */
#include "testbed/TextPatterns.h"

#include <regex>

namespace zztestbed {

bool MatchesPattern(const std::string& text, const std::string& pattern) {
  try {
    return std::regex_match(text, std::regex(pattern));
  } catch (const std::regex_error&) {
    return false;
  }
}

std::string ReplacePattern(const std::string& text, const std::string& pattern,
                           const std::string& with) {
  try {
    return std::regex_replace(text, std::regex(pattern), with);
  } catch (const std::regex_error&) {
    return text;
  }
}

}  // namespace zztestbed
