#include "packages/SHA256Validator.h"

#include <openssl/evp.h>

#include "packages/EvpDigest.h"

namespace zzpackages {

bool SHA256Validator::getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                      std::string& out) const {
  return EvpDigestHex(EVP_sha256(), bytes, count, out);
}

}  // namespace zzpackages
