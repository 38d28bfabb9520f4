/*
 * Hashes one block of memory in a single init, update and final pass and returns the result as raw
 * bytes or as hexadecimal text. The text form runs the raw form into a buffer of its own, so both
 * keep the same checks.
 */
#include "packages/EvpDigest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/HexText.h"

namespace zzpackages {

namespace {
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

bool EvpDigestRaw(const EVP_MD* md, const unsigned char* bytes, size_t count,
                  unsigned char* digest, unsigned int* length) {
  if (!md || !digest || !length || (!bytes && count > 0)) return false;
  const int size = EVP_MD_get_size(md);
  // A size of zero or below is refused before the cast to unsigned. A 32-byte digest, for example,
  // needs *length to be at least 32.
  if (size <= 0 || *length < static_cast<unsigned int>(size)) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  if (count > 0 && EVP_DigestUpdate(ctx.get(), bytes, count) != 1) return false;
  // The final step writes here, so the caller's digest and *length change only after it has
  // succeeded.
  unsigned char buffer[EVP_MAX_MD_SIZE];
  unsigned int produced = 0;
  if (EVP_DigestFinal_ex(ctx.get(), buffer, &produced) != 1) return false;
  for (unsigned int i = 0; i < produced; ++i) digest[i] = buffer[i];
  *length = produced;
  return true;
}

bool EvpDigestHex(const EVP_MD* md, const unsigned char* bytes, size_t count, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = sizeof digest;
  if (!EvpDigestRaw(md, bytes, count, digest, &length)) return false;
  out = zzplatform::LowerHex(digest, length);
  return true;
}

}  // namespace zzpackages
