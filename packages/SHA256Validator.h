#pragma once
// SHA256Validator: validation data of type "TYPE2" (SHA-256, 32-byte digests, 64 hex
// digits a segment). getSignatureStringOfData keeps no state, so it may also be
// called on a fresh object for a one-off digest, from any thread.

#include <cstddef>
#include <string>

#include "packages/ValidatorBase.h"

namespace zzpackages {

class SHA256Validator : public ValidatorBase {
 public:
  SHA256Validator();

  // bytes[0, count) -> 64 lower-case hex digits in `out`. Null bytes with a
  // non-zero count, or a digest the crypto library cannot compute: false,
  // `out` untouched. Zero bytes digest the empty input.
  bool getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                std::string& out) const override;
  bool computeHash(const unsigned char* data, uint32_t length, unsigned char* digest,
                   uint32_t* digestLength) const override;
};

}  // namespace zzpackages
