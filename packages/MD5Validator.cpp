#include "packages/MD5Validator.h"

#include <openssl/evp.h>

#include "packages/EvpDigest.h"

namespace zzpackages {

MD5Validator::MD5Validator() : ValidatorBase(1, "TYPE1") {}

bool MD5Validator::getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                      std::string& out) const {
  return EvpDigestHex(EVP_md5(), bytes, count, out);
}

bool MD5Validator::computeHash(const unsigned char* data, uint32_t length, unsigned char* digest,
                                 uint32_t* digestLength) const {
  if (!digestLength) return false;
  unsigned int size = *digestLength;
  if (!EvpDigestRaw(EVP_md5(), data, length, digest, &size)) return false;
  *digestLength = size;
  return true;
}

}  // namespace zzpackages
