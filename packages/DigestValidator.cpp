/*
 * Binds the validator interface to one digest chosen by the derived class, and leaves the hashing
 * to the Evp helpers.
 */
#include "packages/DigestValidator.h"

#include "packages/EvpDigest.h"

namespace zzpackages {

DigestValidator::DigestValidator(int type, const char* typeName, const EVP_MD* digest)
    : ValidatorBase(type, typeName), digest_(digest) {}

bool DigestValidator::getSignatureStringOfData(const unsigned char* bytes, size_t count,
                                               std::string& out) const {
  return EvpDigestHex(digest_, bytes, count, out);
}

bool DigestValidator::computeHash(const unsigned char* data, uint32_t length,
                                  unsigned char* digest, uint32_t* digestLength) const {
  // digestLength works both ways: its value goes into EvpDigestRaw, and the resulting size is
  // written back on success only.
  if (!digestLength) return false;
  unsigned int size = *digestLength;
  if (!EvpDigestRaw(digest_, data, length, digest, &size)) return false;
  *digestLength = size;
  return true;
}

}  // namespace zzpackages
