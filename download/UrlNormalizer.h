#pragma once
// Normalises the percent-encoding of a URL without changing what it names:
// escapes of unreserved characters (letters, digits, "-", ".", "_", "~") are
// decoded, every other valid escape is kept (hex digits in upper case), a "%"
// that starts no valid escape becomes "%25", and every byte outside the
// unreserved and reserved sets (":/?#[]@!$&'()*+,;=") is escaped, so "a b",
// "a%20b" and "a%20b" written with lower-case hex all give "a%20b". Escapes of
// reserved characters stay escapes: decoding "%2F", "%26" or "%3D" would
// change the path or split a query value (signed URLs carry such values).

#include <string>

namespace zevado {

class UrlNormalizer {
 public:
  static std::string normalize(const std::string& url);
};

}  // namespace zevado
