#pragma once
// Regular expressions for test expectations (ECMAScript grammar, as
// std::regex). Instantiating std::regex costs several seconds of compile time
// in every sanitized translation unit that uses it; the tests call it through
// these two functions, compiled once.

#include <string>

namespace zztestbed {

// True when the whole text matches the pattern; false, too, for a pattern
// that does not compile.
bool MatchesPattern(const std::string& text, const std::string& pattern);

// The text with every match of the pattern replaced ($& and $1.. as in
// std::regex_replace); the text unchanged for a pattern that does not compile.
std::string ReplacePattern(const std::string& text, const std::string& pattern,
                           const std::string& with);

}  // namespace zztestbed
