#pragma once
// Hex digests of texts (OpenSSL EVP): the device hashes and the other
// identifiers of the library.

#include <string>

namespace zaruz::ruvodi::internal {

class HashUtils {
 public:
  enum Kind { kSha1 = 0, kSha256 = 1, kSha512 = 2 };
  // Lower-case hex digest (40, 64 or 128 characters) of the input's bytes.
  // False for an empty input or an unknown kind.
  static bool ComputeDigestHex(int kind, const std::string& input, std::string& hex);
};

}  // namespace zaruz::ruvodi::internal
