#pragma once
// SHA256Validator: the SHA-256 digest of a byte buffer as 64 lower-case hexadecimal
// digits. Callers make one just before the call and drop it just after; it
// keeps no state, so one object may also serve several threads.

#include <cstddef>
#include <string>

namespace zzpackages {

class SHA256Validator {
 public:
  SHA256Validator() = default;

  // bytes[0, count) -> 64 lower-case hex digits in `out`. Null bytes with a
  // non-zero count, or a digest the crypto library cannot compute: false,
  // `out` untouched. Zero bytes digest the empty input.
  bool getSignatureStringOfData(const unsigned char* bytes, size_t count, std::string& out) const;
};

}  // namespace zzpackages
