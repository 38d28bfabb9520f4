#pragma once
// Code signatures of components (the stand-in for the platform's signing
// service). A component is a file or a bundle folder:
//   - a file F carries a detached CMS signature (DER) over its bytes in "F.sig";
//   - a bundle folder B carries its seal (see BundleManifest.h) in
//     B/Contents/_CodeSignature/manifest and a detached CMS signature over the
//     manifest's bytes in B/Contents/_CodeSignature/manifest.sig.
// A signature holds exactly one signer; the signer's certificate and the
// intermediates travel inside it.
//
// "Valid on disk": the signature is readable, carries its signer's certificate
// and matches the bytes (for a bundle: the manifest, and the folder still
// matches the manifest). "Trusted" (the requirement "anchor trusted"): in
// addition the signer's certificate chains to a certificate of the trust store
// (a PEM file of anchors), is valid now and allows code signing (extended key
// usage codeSigning).

#include <string>
#include <vector>

namespace zzplatform {

enum CodeSignStatus {
  kCodeSignValid = 0,             // valid on disk and trusted
  kCodeSignBadArguments = 1,      // empty path, null report, or neither a file nor a folder
  kCodeSignNoSuchItem = 2,        // nothing at the path
  kCodeSignNotSigned = 3,         // no signature file
  kCodeSignInvalidSignature = 4,  // unreadable, or it does not match the signed bytes
  kCodeSignNoCertificate = 5,     // made without a signer certificate
  kCodeSignSealBroken = 6,        // a bundle's items differ from its signed manifest
  kCodeSignUntrusted = 7,         // valid on disk, but the signer is not trusted
  kCodeSignIoFailed = 8,          // the component or its signature could not be read
};

struct CodeSignReport {
  int status = kCodeSignBadArguments;
  bool validOnDisk = false;  // kCodeSignValid or kCodeSignUntrusted
  bool bundle = false;       // the component is a bundle folder
  // Why the component is not valid or not trusted, one line ("" when valid).
  std::string reason;
  // For kCodeSignSealBroken: the differences (see CompareBundleManifests).
  std::vector<std::string> sealProblems;
  // Subject common names of the signing chain, signer first: up to the anchor
  // when trusted; otherwise the signer followed by the signature's certificates
  // that issued it, in order. A name without a common name is given as its
  // one-line distinguished name. Control characters are replaced by '?', so
  // that a name is always one line. Empty unless valid on disk.
  std::vector<std::string> authorities;
};

// Checks the component at path against the trust store in anchorsFile (PEM
// certificates; a missing or unreadable store trusts nothing). Returns
// report->status.
int CheckCodeSignature(const std::string& path, const std::string& anchorsFile,
                       CodeSignReport* report);

// The signature file of a component: "<path>.sig" for a file, the bundle's
// manifest signature for a folder.
std::string CodeSignatureFile(const std::string& path);

// The component whose signature vouches for an executable file: the bundle
// folder of ".../X.app/Contents/MacOS/<name>", else the file itself.
std::string SignedComponentOf(const std::string& executable);

// The trust store used when none is given: ZADARIZIZO_CODESIGN_ANCHORS when set
// and non-empty, else "/Library/Zadarizizo/CodeSigning/anchors.pem" under the
// root prefix.
std::string DefaultCodeSignAnchorsFile();

// The maker's names as configured: ZADARIZIZO_CODESIGN_MAKER_NAMES (names
// separated by "|") when set and non-empty, else the maker's three legal
// names. As written; callers compare them in their own normal form.
std::vector<std::string> DefaultCodeSignMakerNames();

}  // namespace zzplatform
