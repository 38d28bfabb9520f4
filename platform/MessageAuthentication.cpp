/*
 * Computes keyed digests and random bytes as lower-case hex through OpenSSL, and compares strings;
 * an empty result means failure.
 */
#include "platform/MessageAuthentication.h"
#include "platform/HexText.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <vector>

namespace zzplatform {

namespace {

}  // namespace

std::string HmacHex(const std::string& digest, const std::string& key, const std::string& data) {
  // Names match exactly, so "SHA256" gives an empty result.
  const EVP_MD* md = digest == "md5" ? EVP_md5() : digest == "sha256" ? EVP_sha256() : nullptr;
  if (!md) return "";
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length)) {
    return "";
  }
  return LowerHex(out, length);
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // RandomHex(8) gives 16 characters; zero bytes counts as failure.
  if (bytes == 0 || RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) return "";
  return LowerHex(buffer.data(), bytes);
}

bool EqualInConstantTime(const std::string& a, const std::string& b) {
  // Sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zzplatform
