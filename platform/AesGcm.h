#pragma once
// Sealing of small stored items with AES-256-GCM (OpenSSL): a fresh random
// 12-byte nonce for every seal, the 16-byte tag checked on every open, so a
// wrong key, a changed byte or other associated data fail instead of giving
// wrong bytes. The sealed form is nonce | ciphertext | tag.

#include <cstddef>
#include <string>

namespace zzplatform {

constexpr size_t kAesGcmKeyBytes = 32;
constexpr size_t kAesGcmNonceBytes = 12;
constexpr size_t kAesGcmTagBytes = 16;

// The key is kAesGcmKeyBytes bytes. `associated` is bound to the sealed bytes
// without being stored in them. False (output untouched) on a bad key size or
// a failure of the library.
bool AesGcmSeal(const std::string& key, const std::string& plain, const std::string& associated,
                std::string* sealed);

// False (output untouched) on a bad key size, a sealed text too short to hold
// nonce and tag, or a tag that does not match.
bool AesGcmOpen(const std::string& key, const std::string& sealed, const std::string& associated,
                std::string* plain);

// SHA-256 of the text (32 raw bytes), the key of a key text.
std::string Sha256Bytes(const std::string& text);

}  // namespace zzplatform
