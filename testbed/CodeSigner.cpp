/*
 * Produces detached CMS signatures with OpenSSL from PEM files named by a SigningIdentity.
 * SignCode picks the input: a file's own bytes, or for a folder the manifest built from it, which
 * is written first and then signed. Both ways go through signContent, which reads the identity
 * from disk on each call and returns DER bytes, and writeAtomically puts those in place. Failures
 * go through signerFail, so *error holds the text of the step that failed.
 */
#include "testbed/CodeSigner.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/BundleManifest.h"
#include "testbed/TestPaths.h"

namespace zztestbed {

namespace fs = std::filesystem;

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Frees the certificates along with the stack, so one that was pushed must not be freed anywhere
// else.
struct CertStackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Returns false so a caller can fail in one statement. Clearing OpenSSL's per-thread error queue
// keeps this failure from being read as the result of a later, unrelated call.
bool signerFail(std::string* error, const std::string& message) {
  ERR_clear_error();
  if (error) *error = message;
  return false;
}

// Writes beside the target and renames over it, so a reader finds either the old content or the
// whole new one. The inner block closes the stream before the rename.
bool writeAtomically(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush()) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Signs the bytes that `content` yields; the DER signature goes to *der.
bool signContent(BIO* content, const SigningIdentity& id, std::string* der, std::string* error) {
  BioPtr certBio(BIO_new_file(id.certificateFile.c_str(), "r"));
  std::unique_ptr<X509, X509Free> cert(
      certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return signerFail(error, "cannot read the certificate " + id.certificateFile);
  BioPtr keyBio(BIO_new_file(id.keyFile.c_str(), "r"));
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return signerFail(error, "cannot read the key " + id.keyFile);

  std::unique_ptr<STACK_OF(X509), CertStackFree> extra(sk_X509_new_null());
  if (!extra) return signerFail(error, "out of memory");
  // An identity without certificates leaves the stack empty, as does one without a chain file,
  // such as the self-signed maker.
  if (id.includeCertificates && !id.chainFile.empty()) {
    BioPtr chainBio(BIO_new_file(id.chainFile.c_str(), "r"));
    if (!chainBio) return signerFail(error, "cannot read the chain " + id.chainFile);
    while (X509* x = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) {
      // CMS_sign adds the signer's certificate itself, so a copy in the chain is skipped. A
      // skipped certificate, or one whose push failed, is not owned by the stack and has to be
      // freed here.
      if (X509_cmp(x, cert.get()) == 0 || sk_X509_push(extra.get(), x) <= 0) X509_free(x);
    }
    ERR_clear_error();  // the end of the file reads as an error
  }

  // CMS_BINARY signs the bytes exactly as read, with no line-end translation, and CMS_DETACHED
  // keeps the content out of the signature.
  unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
  if (!id.includeCertificates) flags |= CMS_NOCERTS;
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
      CMS_sign(cert.get(), key.get(), extra.get(), content, flags));
  if (!cms) return signerFail(error, "signing failed");
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1)
    return signerFail(error, "cannot encode the signature");
  char* p = nullptr;
  // The pointer leads into memory that the BIO owns, so the bytes are copied to *der before it
  // goes.
  long n = BIO_get_mem_data(out.get(), &p);
  if (n <= 0 || !p) return signerFail(error, "cannot encode the signature");
  der->assign(p, static_cast<size_t>(n));
  return true;
}

SigningIdentity identity(const std::string& dir, const std::string& name, bool chain) {
  SigningIdentity id;
  id.certificateFile = dir + "/" + name + ".pem";
  id.keyFile = dir + "/" + name + ".key";
  if (chain) id.chainFile = dir + "/" + name + "-chain.pem";
  return id;
}

std::string caDir() { return BinaryDir() + "/testbed/ca"; }

}  // namespace

SigningIdentity MakerSigningIdentityIn(const std::string& dir) {
  return identity(dir, "maker-signing", true);
}
SigningIdentity MakerSigningIdentity() { return MakerSigningIdentityIn(caDir()); }
SigningIdentity OtherCompanySigningIdentity() { return identity(caDir(), "other-signing", true); }
SigningIdentity SelfSignedMakerIdentity() { return identity(caDir(), "maker-self-signed", false); }

bool SignCode(const std::string& path, const SigningIdentity& id, std::string* error) {
  std::error_code ec;
  std::string der;
  if (path.empty()) return signerFail(error, "no path given");
  if (fs::is_directory(path, ec)) {
    const fs::path bundle(path);
    const fs::path manifestPath = bundle / zzplatform::kBundleManifestPath;
    std::string manifest, why;
    if (zzplatform::BuildBundleManifest(path, &manifest, &why) != zzplatform::kBundleManifestOk) {
      return signerFail(error, "cannot seal " + path + ": " + why);
    }
    fs::create_directories(manifestPath.parent_path(), ec);
    if (ec || !writeAtomically(manifestPath.string(), manifest)) {
      return signerFail(error, "cannot write " + manifestPath.string());
    }
    // Signs the same bytes in memory that were just written as the manifest. The BIO only borrows
    // them, so the string must stay unchanged until signing is done.
    BioPtr content(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
    if (!content || !signContent(content.get(), id, &der, error)) return false;
    const fs::path sigPath = bundle / zzplatform::kBundleSignaturePath;
    if (!writeAtomically(sigPath.string(), der))
      return signerFail(error, "cannot write " + sigPath.string());
    return true;
  }
  if (!fs::is_regular_file(path, ec)) return signerFail(error, "not a file or folder: " + path);
  BioPtr content(BIO_new_file(path.c_str(), "rb"));
  if (!content) return signerFail(error, "cannot read " + path);
  if (!signContent(content.get(), id, &der, error)) return false;
  if (!writeAtomically(path + ".sig", der))
    return signerFail(error, "cannot write " + path + ".sig");
  return true;
}

}  // namespace zztestbed
