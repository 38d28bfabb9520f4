#pragma once
// Keyed proofs for messages between this installer's processes and its
// helpers: HMAC (OpenSSL) and random keys. Lower-case hexadecimal texts.

#include <cstddef>
#include <string>

namespace zzplatform {

// HMAC of data under key with the digest "md5" (32 digits) or "sha256" (64
// digits); "" for another digest name or a failure.
std::string HmacHex(const std::string& digest, const std::string& key, const std::string& data);

// `bytes` random bytes from the system's generator as 2 x bytes digits; ""
// when the generator fails.
std::string RandomHex(size_t bytes);

// Equality of two texts in a time that does not depend on where they differ.
bool EqualInConstantTime(const std::string& a, const std::string& b);

}  // namespace zzplatform
