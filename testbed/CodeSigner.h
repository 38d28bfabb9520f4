#pragma once
// The signing side of code signatures, for the testbed: signs files and bundle
// folders in the format that platform/CodeSignature.h checks (a detached CMS
// signature in "<file>.sig"; for a bundle, its manifest in
// Contents/_CodeSignature/manifest and the signature of the manifest beside it).
// Signing again replaces an earlier signature.

#include <string>

namespace zztestbed {

struct SigningIdentity {
  std::string certificateFile;  // the signer's certificate (PEM)
  std::string keyFile;          // its private key (PEM)
  std::string
      chainFile;  // further certificates to carry (PEM, optional; the signer's own is skipped)
  bool includeCertificates = true;  // false: a signature that carries no certificate at all
};

// Identities from the build's test CA (BinaryDir()/testbed/ca, see ca/README.md):
SigningIdentity MakerSigningIdentity();  // "Testbed Signing Co", chains to the test root
SigningIdentity
OtherCompanySigningIdentity();              // "Testbed Other Software Ltd", chains to the test root
SigningIdentity SelfSignedMakerIdentity();  // names the maker, self-signed
// The maker identity from another CA folder (the signing tool's --ca-dir).
SigningIdentity MakerSigningIdentityIn(const std::string& caDir);

// Signs the file or bundle folder at path. False with a one-line *error
// (optional) when the identity cannot be read or the component cannot be
// sealed or written.
bool SignCode(const std::string& path, const SigningIdentity& identity,
              std::string* error = nullptr);

}  // namespace zztestbed
