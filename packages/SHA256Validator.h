#pragma once
// SHA256Validator: validation data of type "TYPE2" (SHA-256, 32-byte digests, 64 hex
// digits a segment).

#include "packages/DigestValidator.h"

namespace zzpackages {

class SHA256Validator : public DigestValidator {
 public:
  SHA256Validator();
};

}  // namespace zzpackages
