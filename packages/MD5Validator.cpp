/*
 * Sets up the shared digest validator with OpenSSL's MD5.
 */
#include "packages/MD5Validator.h"

#include <openssl/evp.h>

namespace zzpackages {

MD5Validator::MD5Validator() : DigestValidator(1, "TYPE1", EVP_md5()) {}

}  // namespace zzpackages
