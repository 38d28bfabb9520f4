// The build's test certificates chain, expire and name the loopback host as
// the HTTPS and signature tests that use them expect.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "testbed/TestPaths.h"

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates in the stack as well as the stack itself, so whatever is pushed must be
// owned by the stack alone.
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using CertPtr = std::unique_ptr<X509, X509Free>;

std::string caDir() {
  return zztestbed::BinaryDir() + "/testbed/ca/";
}

// Gives null both when the file cannot be opened and when no PEM certificate can be read from it,
// so callers check the pointer before use.
CertPtr loadCert(const std::string& name) {
  const std::string path = caDir() + name;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return CertPtr(cert);
}

// The verification result of `leaf` against the test root alone, with
// `intermediate` (optional) as an untrusted chain certificate.
int verify(const std::string& leaf, const std::string& intermediate = "") {
  CertPtr root = loadCert("root-ca.pem");
  CertPtr cert = loadCert(leaf);
  // The X509_V_ codes start at 0 for success and errors are positive, so -1 matches no expected
  // result and a missing file fails the test.
  if (!root || !cert) return -1;
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  // The store takes its own reference, so `root` still releases its own on return.
  X509_STORE_add_cert(store.get(), root.get());
  std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
  if (!intermediate.empty()) {
    CertPtr mid = loadCert(intermediate);
    if (!mid) return -1;
    // Pushing adds no reference; release() hands the certificate to the stack, which would
    // otherwise free it a second time.
    sk_X509_push(chain.get(), mid.release());
  }
  // Declared last so that it is destroyed first: it only borrows the store, the leaf and the
  // chain. No host or purpose is set on it, so verify() says nothing about either.
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), chain.get()) != 1) return -1;
  // The return value is not needed, since the context keeps the reason, X509_V_OK on success.
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

TEST(TestCertificateAuthorityTest, ServerCertificatesVerifyAsTheirNamesSay) {
  EXPECT_EQ(verify("server.pem"), X509_V_OK);
  EXPECT_EQ(verify("server-expired.pem"), X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_EQ(verify("server-self-signed.pem"), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  EXPECT_EQ(verify("server-unknown-ca.pem"), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(TestCertificateAuthorityTest, ServerCertificatesNameTheLoopbackHost) {
  for (const char* name :
       {"server.pem", "server-expired.pem", "server-self-signed.pem", "server-unknown-ca.pem"}) {
    SCOPED_TRACE(name);
    CertPtr cert = loadCert(name);
    ASSERT_TRUE(cert);
    // These checks give 1 for a match, 0 for none and a negative number for an error, so the exact
    // value is compared instead of its truth.
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(cert.get(), "example.invalid", 0, 0, nullptr), 0);
    EXPECT_EQ(X509_check_purpose(cert.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
  }
}

TEST(TestCertificateAuthorityTest, MakerSigningCertificateChainsThroughTheSigningCa) {
  EXPECT_EQ(verify("maker-signing.pem", "signing-ca.pem"), X509_V_OK);
  // Without the signing CA the issuer is not found, which shows that the root did not issue this
  // leaf directly.
  EXPECT_EQ(verify("maker-signing.pem"), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  EXPECT_EQ(verify("other-signing.pem", "signing-ca.pem"), X509_V_OK);
  EXPECT_EQ(verify("maker-self-signed.pem"), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);

  CertPtr cert = loadCert("maker-signing.pem");
  ASSERT_TRUE(cert);
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "Testbed Signing Co");
  EXPECT_NE(X509_get_extended_key_usage(cert.get()) & XKU_CODE_SIGN, 0u);
  // A certificate without the extension reports all bits set; it would pass the check above but
  // fail here.
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER, 0u);

  // The chain file carries the leaf first, then the signing CA.
  const std::string path = caDir() + "maker-signing-chain.pem";
  FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  CertPtr first(PEM_read_X509(f, nullptr, nullptr, nullptr));
  // Reading goes on where the first PEM block ended, so the order in the file decides which is
  // which.
  CertPtr second(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(X509_cmp(first.get(), cert.get()), 0);
  CertPtr signingCa = loadCert("signing-ca.pem");
  ASSERT_TRUE(signingCa);
  EXPECT_EQ(X509_cmp(second.get(), signingCa.get()), 0);
}

}  // namespace
