#pragma once
// One-shot message digests over OpenSSL EVP, as lower-case hexadecimal text.
// Shared by the validators; reentrant.

#include <openssl/types.h>

#include <cstddef>
#include <string>

namespace zzpackages {

// Digest of bytes[0, count) with `md` as lower-case hexadecimal (two digits a
// byte). Null bytes with a non-zero count, a null digest or any EVP failure:
// false, `out` untouched. Null bytes with count 0 digest the empty input.
bool EvpDigestHex(const EVP_MD* md, const unsigned char* bytes, size_t count, std::string& out);

}  // namespace zzpackages
