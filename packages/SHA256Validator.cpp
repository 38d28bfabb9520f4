#include "packages/SHA256Validator.h"

#include <openssl/evp.h>

#include "packages/EvpDigest.h"

namespace zzpackages {

SHA256Validator::SHA256Validator() : ValidatorBase(2, "TYPE2") {}

bool SHA256Validator::getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                      std::string& out) const {
  return EvpDigestHex(EVP_sha256(), bytes, count, out);
}

bool SHA256Validator::computeHash(const unsigned char* data, uint32_t length, unsigned char* digest,
                                 uint32_t* digestLength) const {
  if (!digestLength) return false;
  unsigned int size = *digestLength;
  if (!EvpDigestRaw(EVP_sha256(), data, length, digest, &size)) return false;
  *digestLength = size;
  return true;
}

}  // namespace zzpackages
