/*
 * Passes OpenSSL's SHA-256 and type number 2 to the base.
 */
#include "packages/SHA256Validator.h"

#include <openssl/evp.h>

namespace zzpackages {

SHA256Validator::SHA256Validator() : DigestValidator(2, "TYPE2", EVP_sha256()) {}

}  // namespace zzpackages
