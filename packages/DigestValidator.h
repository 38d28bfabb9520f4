#pragma once
// DigestValidator: a validator whose segment hashes are one message digest of
// the crypto library (MD5Validator and SHA256Validator name theirs).
// getSignatureStringOfData keeps no state, so it may also be called on a fresh
// object for a one-off digest, from any thread.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "packages/ValidatorBase.h"

namespace zzpackages {

class DigestValidator : public ValidatorBase {
 public:
  // bytes[0, count) -> the digest as lower-case hex digits in `out`. Null
  // bytes with a non-zero count, or a digest the crypto library cannot
  // compute: false, `out` untouched. Zero bytes digest the empty input.
  bool getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                std::string& out) const override;
  bool computeHash(const unsigned char* data, uint32_t length, unsigned char* digest,
                   uint32_t* digestLength) const override;

 protected:
  DigestValidator(int type, const char* typeName, const EVP_MD* digest);

 private:
  const EVP_MD* digest_;
};

}  // namespace zzpackages
