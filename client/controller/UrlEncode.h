#pragma once
// Form encoding of one text: ASCII letters and digits and "-", ".", "_", "~"
// as they are, a space as "+", every other byte as "%" and two lower-case hex
// digits. The input counts up to its first zero byte.

#include <string>

namespace zaruz::ruvodi {

// An empty input sets the output to ""; otherwise the encoding is appended to
// it. Always true.
bool UrlEncode(const std::string& input, std::string& output);

}  // namespace zaruz::ruvodi
