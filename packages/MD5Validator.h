#pragma once
// MD5Validator: validation data of type "TYPE1" (MD5, 16-byte digests, 32 hex
// digits a segment).

#include "packages/DigestValidator.h"

namespace zzpackages {

class MD5Validator : public DigestValidator {
 public:
  MD5Validator();
};

}  // namespace zzpackages
