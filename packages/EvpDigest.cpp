#include "packages/EvpDigest.h"

#include <openssl/evp.h>

#include <memory>

namespace zzpackages {

namespace {
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

bool EvpDigestHex(const EVP_MD* md, const unsigned char* bytes, size_t count, std::string& out) {
  if (!md || (!bytes && count > 0)) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  if (count > 0 && EVP_DigestUpdate(ctx.get(), bytes, count) != 1) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  out = std::move(text);
  return true;
}

}  // namespace zzpackages
