#pragma once
// One-shot message digests over OpenSSL EVP, raw or as lower-case hexadecimal
// text. Shared by the validators; reentrant.

#include <openssl/types.h>

#include <cstddef>
#include <string>

namespace zzpackages {

// Digest of bytes[0, count) with `md` into digest[0, *length). *length holds the
// buffer's size on entry (it must be at least EVP_MD_get_size(md)) and the
// digest's length on success. Null bytes with a non-zero count, a null digest,
// a buffer too small or any EVP failure: false, nothing written.
bool EvpDigestRaw(const EVP_MD* md, const unsigned char* bytes, size_t count,
                  unsigned char* digest, unsigned int* length);

// The same digest as lower-case hexadecimal (two digits a byte). On failure
// `out` is untouched. Null bytes with count 0 digest the empty input.
bool EvpDigestHex(const EVP_MD* md, const unsigned char* bytes, size_t count, std::string& out);

}  // namespace zzpackages
