#pragma once
// MD5Validator: the MD5 digest of a byte buffer as 32 lower-case hexadecimal
// digits. Callers make one just before the call and drop it just after; it
// keeps no state, so one object may also serve several threads.

#include <cstddef>
#include <string>

namespace zzpackages {

class MD5Validator {
 public:
  MD5Validator() = default;

  // bytes[0, count) -> 32 lower-case hex digits in `out`. Null bytes with a
  // non-zero count, or a digest the crypto library cannot compute: false,
  // `out` untouched. Zero bytes digest the empty input.
  bool getSignatureStringOfData(const unsigned char* bytes, size_t count, std::string& out) const;
};

}  // namespace zzpackages
