/*
 * Seals and opens byte strings through OpenSSL's EVP calls and hashes text with SHA-256. Sealing
 * and opening set up alike: cipher, nonce length, key and nonce, then associated data before the
 * text itself. Each builds its result in a local string and moves it to the caller's only after
 * the last check has passed. No state is kept between calls.
 */
#include "platform/AesGcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace zzplatform {

namespace {

// Frees the context when a Ctx goes out of scope, so the early returns below need no cleanup of
// their own.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The null output pointer is what makes EVP take the input as associated data instead of text. It
// has to run after key and nonce are set and before any text. Empty data is skipped.
bool addAssociated(EVP_CIPHER_CTX* ctx, const std::string& associated, bool encrypt) {
  if (associated.empty()) return true;
  int n = 0;
  int len = static_cast<int>(associated.size());
  return encrypt ? EVP_EncryptUpdate(ctx, nullptr, &n, bytes(associated), len) == 1
                 : EVP_DecryptUpdate(ctx, nullptr, &n, bytes(associated), len) == 1;
}

}  // namespace

bool AesGcmSeal(const std::string& key, const std::string& plain, const std::string& associated,
                std::string* sealed) {
  if (!sealed || key.size() != kAesGcmKeyBytes) return false;
  // EVP update calls take an int length; 1u << 30 is 1073741824, below the int limit of
  // 2147483647, so the casts below cannot overflow.
  if (plain.size() > (1u << 30) || associated.size() > (1u << 30)) return false;
  unsigned char nonce[kAesGcmNonceBytes];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // Two init calls, because the nonce length must be set after the cipher is chosen and before the
  // nonce is handed over.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1 ||
      !addAssociated(ctx.get(), associated, true))
    return false;
  std::string out(reinterpret_cast<const char*>(nonce), sizeof nonce);
  // For a 5-byte text this is 12 + 5 + 16 = 33 bytes, with ciphertext from offset 12 and the tag
  // from offset 17.
  out.resize(kAesGcmNonceBytes + plain.size() + kAesGcmTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(&out[kAesGcmNonceBytes]);
  int n = 0;
  if (!plain.empty() &&
      EVP_EncryptUpdate(ctx.get(), cipher, &n, bytes(plain), static_cast<int>(plain.size())) != 1)
    return false;
  int last = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + n, &last) != 1) return false;
  if (static_cast<size_t>(n + last) != plain.size()) return false;
  // The tag exists only once the final call has run, so it is fetched last.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes,
                          &out[kAesGcmNonceBytes + plain.size()]) != 1)
    return false;
  *sealed = std::move(out);
  return true;
}

bool AesGcmOpen(const std::string& key, const std::string& sealed, const std::string& associated,
                std::string* plain) {
  if (!plain || key.size() != kAesGcmKeyBytes) return false;
  // The lower bound, 28 bytes, is a sealed empty text; it also keeps the subtraction below from
  // wrapping around.
  if (sealed.size() < kAesGcmNonceBytes + kAesGcmTagBytes || sealed.size() > (1u << 30)) return false;
  size_t cipherLen = sealed.size() - kAesGcmNonceBytes - kAesGcmTagBytes;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kAesGcmNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(sealed)) != 1 ||
      !addAssociated(ctx.get(), associated, false))
    return false;
  std::string out(cipherLen, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  if (cipherLen > 0 && EVP_DecryptUpdate(ctx.get(), dst, &n, bytes(sealed) + kAesGcmNonceBytes,
                                         static_cast<int>(cipherLen)) != 1)
    return false;
  std::string tag = sealed.substr(kAesGcmNonceBytes + cipherLen);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag.data()) != 1)
    return false;
  int last = 0;
  // The final call compares the tag set above. Until it succeeds, the bytes in `out` are
  // unverified and must not reach the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), dst + n, &last) != 1) return false;
  *plain = std::move(out);
  return true;
}

std::string Sha256Bytes(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  // A failed digest gives an empty string, which AesGcmSeal and AesGcmOpen refuse as a key by its
  // size.
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace zzplatform
