/*
 * Hashes a whole text in one call and writes the digest as hex.
 */
#include "client/platform/HashUtils.h"

#include <openssl/evp.h>

#include "platform/HexText.h"

namespace zaruz::ruvodi::internal {

bool HashUtils::ComputeDigestHex(int kind, const std::string& input, std::string& hex) {
  const EVP_MD* md = kind == kSha1 ? EVP_sha1() : kind == kSha256 ? EVP_sha256()
                   : kind == kSha512 ? EVP_sha512() : nullptr;
  // The output is assigned only after the digest succeeded, so a false return leaves the caller's
  // text unchanged.
  if (!md || input.empty()) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &len, md, nullptr) != 1) return false;
  hex = zzplatform::LowerHex(digest, len);
  return true;
}

}  // namespace zaruz::ruvodi::internal
