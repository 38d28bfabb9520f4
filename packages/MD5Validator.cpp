#include "packages/MD5Validator.h"

#include <openssl/evp.h>

#include "packages/EvpDigest.h"

namespace zzpackages {

bool MD5Validator::getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                      std::string& out) const {
  return EvpDigestHex(EVP_md5(), bytes, count, out);
}

}  // namespace zzpackages
