#pragma once
// Lower case for keys, schemes, host and account names. Header only; usable
// from any layer.

#include <cctype>
#include <string>

namespace zzplatform {

// Every byte through the C library's tolower: in the C locale the programs
// run in, the ASCII letters change and every other byte stays.
inline std::string LowerCased(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zzplatform
