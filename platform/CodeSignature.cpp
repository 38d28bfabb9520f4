/*
 * Checks a detached CMS signature over a file or a bundle folder and reports what was found.
 * CheckCodeSignature first settles whether the item is intact: it reads the signature, verifies it
 * over the file or the stored manifest, and for a bundle compares that manifest with one built
 * from the folder. Then it judges trust, by chaining the signer to the anchors file and checking
 * the certificate's permitted uses. Results leave through finish, which keeps the report's fields
 * consistent. The path helpers tell callers where signatures and anchors are found.
 */
#include "platform/CodeSignature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/BundleManifest.h"
#include "platform/RootPrefix.h"

namespace zzplatform {

namespace {

// These deleters let unique_ptr release OpenSSL objects on the many early returns of
// CheckCodeSignature.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// For CMS_get1_certs, which hands the caller a reference to each certificate along with the stack.
struct CertStackFree {  // a stack that holds references
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
// For CMS_get0_signers, whose certificates still belong to the CMS object. Freeing them here as
// well would release them twice.
struct ViewStackFree {  // a stack that borrows its certificates
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Signatures are small; a manifest lists one line per item.
constexpr size_t kMaxSignatureBytes = 4u << 20;
// 268,435,456 bytes, which still fits the int length that BIO_new_mem_buf takes. A higher limit
// has to stay below INT_MAX.
constexpr size_t kMaxManifestBytes = 256u << 20;

// Missing is kept apart from failed because callers report an absent signature as "not signed" and
// an unreadable one as an I/O failure.
enum ReadResult { kReadOk, kReadMissing, kReadFailed };

// Reads a whole regular file of at most `limit` bytes, and leaves *bytes empty unless the result
// is kReadOk. O_NONBLOCK keeps the open from hanging on a FIFO, and the type is checked on the
// open descriptor, so it holds for the very file that is read.
ReadResult readFile(const std::string& path, size_t limit, std::string* bytes) {
  bytes->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kReadMissing : kReadFailed;
  struct stat st;
  ReadResult result = kReadOk;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = kReadFailed;
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The negative case is tested first, since the cast would turn -1 into a huge number. The
      // size is tested before the append: a file of exactly `limit` bytes passes, one byte more
      // fails.
      if (n < 0 || bytes->size() + static_cast<size_t>(n) > limit) {
        result = kReadFailed;
        break;
      }
      if (n == 0) break;
      bytes->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (result != kReadOk) bytes->clear();
  return result;
}

// Keeps a name on one line. Bytes from 0x80 up stay as they are, so UTF-8 text survives.
std::string oneLine(std::string s) {
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return s;
}

// The subject's common name as UTF-8, or its one-line distinguished name.
std::string authorityName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  std::string name;
  // Searching from -1 finds the first common name when a subject has several.
  int idx = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (idx >= 0) {
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, idx));
    unsigned char* utf8 = nullptr;
    // The buffer is allocated by OpenSSL and has to go back through OPENSSL_free. The length is
    // used instead of a terminator, so a NUL inside the name does not cut it short but becomes "?"
    // in oneLine.
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n >= 0 && utf8) name.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
  } else if (subject) {
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (mem && X509_NAME_print_ex(mem.get(), subject, 0, XN_FLAG_ONELINE) >= 0) {
      char* p = nullptr;
      // p points into the BIO's own buffer, so the text is copied before mem is destroyed.
      long n = BIO_get_mem_data(mem.get(), &p);
      if (n > 0 && p) name.assign(p, static_cast<size_t>(n));
    }
  }
  return oneLine(name);
}

// The signer followed by the certificates that issued it, as far as `certs`
// holds them (for display when the chain is not trusted).
std::vector<std::string> looseChain(X509* signer, STACK_OF(X509) * certs) {
  std::vector<std::string> names{authorityName(signer)};
  X509* current = signer;
  // The bound ends the walk when certificates issue one another in a circle. At most 17 names
  // result, the signer and 16 issuers.
  for (int depth = 0; depth < 16 && certs; ++depth) {
    X509* issuer = nullptr;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      X509* candidate = sk_X509_value(certs, i);
      // A self-signed root counts as its own issuer, so the certificate itself is skipped and the
      // walk ends there. X509_check_issued matches names and identifiers without verifying the
      // signature, which is why this chain serves for display and not for trust.
      if (X509_cmp(candidate, current) != 0 && X509_check_issued(candidate, current) == X509_V_OK) {
        issuer = candidate;
        break;
      }
    }
    if (!issuer) break;
    names.push_back(authorityName(issuer));
    current = issuer;
  }
  return names;
}

// The extended key usage must be present and name code signing; the "any" usage alone is not
// enough. Plain key usage may be absent, but when present it must allow digital signatures.
bool allowsCodeSigning(X509* cert) {
  X509_check_purpose(cert, -1, 0);  // caches the extensions
  // The presence flags are tested before the usage bits because the OpenSSL getters return all
  // bits set for an absent extension, which would otherwise read as permission.
  uint32_t flags = X509_get_extension_flags(cert);
  if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
    return false;
  if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE)) return false;
  return true;
}

// `bundle` must not be empty, as back() is called on it. Both callers rule that out first.
std::string inBundle(const std::string& bundle, const char* rel) {
  return bundle + (bundle.back() == '/' ? "" : "/") + rel;
}

// The single place that sets the outcome. An untrusted signer still counts as valid on disk; for
// other failures the authorities are dropped, so a report never names signers for an item that was
// not found intact. Returning the status lets callers write "return finish(...)".
int finish(CodeSignReport* report, int status, const std::string& reason) {
  report->status = status;
  report->reason = reason;
  report->validOnDisk = status == kCodeSignValid || status == kCodeSignUntrusted;
  if (!report->validOnDisk) report->authorities.clear();
  return status;
}

}  // namespace

// stat follows links, so a link to a folder is treated as a bundle. A path that does not exist
// gets the ".sig" form.
std::string CodeSignatureFile(const std::string& path) {
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return inBundle(path, kBundleSignaturePath);
  }
  return path + ".sig";
}

// A setting that is present but empty counts as unset. Whether the file exists shows when the
// store is loaded.
std::string DefaultCodeSignAnchorsFile() {
  const char* env = std::getenv("ZADARIZIZO_CODESIGN_ANCHORS");
  if (env && *env) return env;
  return UnderRoot("/Library/Zadarizizo/CodeSigning/anchors.pem");
}

// Maps a bundle's main program to the bundle: "/A/X.app/Contents/MacOS/X" gives "/A/X.app", where
// at + 4 keeps the ".app". The last marker counts, so a nested bundle gives the inner one. A
// deeper path such as "MacOS/sub/tool", or nothing after the marker, returns the input unchanged.
std::string SignedComponentOf(const std::string& executable) {
  const std::string marker = ".app/Contents/MacOS/";
  const size_t at = executable.rfind(marker);
  if (at != std::string::npos && executable.find('/', at + marker.size()) == std::string::npos &&
      at + marker.size() < executable.size()) {
    return executable.substr(0, at + 4);
  }
  return executable;
}

std::vector<std::string> DefaultCodeSignMakerNames() {
  const char* names = std::getenv("ZADARIZIZO_CODESIGN_MAKER_NAMES");
  if (!names || !*names) {
    return {"zaruz systems incorporated", "zaruz systems inc", "zaruz software limited"};
  }
  std::vector<std::string> out;
  const std::string all = names;
  size_t pos = 0;
  // With "<=" a trailing bar still yields a last, empty part: "a|" gives "a" and "". Empty parts
  // are kept, and blanks are not trimmed.
  while (pos <= all.size()) {
    size_t bar = all.find('|', pos);
    if (bar == std::string::npos) bar = all.size();
    out.push_back(all.substr(pos, bar - pos));
    pos = bar + 1;
  }
  return out;
}

// The checks run from intactness to trust, so a status about trust implies that the signature and
// the seal have already passed. A null report is refused before anything is written.
int CheckCodeSignature(const std::string& path, const std::string& anchorsFile,
                       CodeSignReport* report) {
  if (!report) return kCodeSignBadArguments;
  *report = CodeSignReport();
  if (path.empty()) return finish(report, kCodeSignBadArguments, "no path given");

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return finish(report, kCodeSignNoSuchItem, "No such file or directory");
    return finish(report, kCodeSignIoFailed, std::string("cannot read: ") + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    // Set before the signature is read, as it decides below which bytes the signature has to
    // cover.
    report->bundle = true;
  } else if (!S_ISREG(st.st_mode)) {
    return finish(report, kCodeSignBadArguments, "not a file or bundle folder");
  }

  std::string signature;
  switch (readFile(CodeSignatureFile(path), kMaxSignatureBytes, &signature)) {
    case kReadOk:
      break;
    case kReadMissing:
      return finish(report, kCodeSignNotSigned, "code object is not signed at all");
    default:
      return finish(report, kCodeSignIoFailed, "cannot read the signature");
  }

  // What the signature covers: the file itself, or the bundle's manifest.
  std::string manifest;
  // A memory BIO reads the string's bytes in place without copying them. `manifest` is declared
  // first so that it outlives `content`, and it must not change while the BIO is in use.
  BioPtr content;
  if (report->bundle) {
    // A signature without its manifest is an invalid signature and not an unsigned bundle, since
    // the signature file was found.
    switch (readFile(inBundle(path, kBundleManifestPath), kMaxManifestBytes, &manifest)) {
      case kReadOk:
        break;
      case kReadMissing:
        return finish(report, kCodeSignInvalidSignature, "the bundle's sealed manifest is missing");
      default:
        return finish(report, kCodeSignIoFailed, "cannot read the bundle's sealed manifest");
    }
    content.reset(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
  } else {
    // The file is streamed through the BIO, so no size limit applies to it.
    content.reset(BIO_new_file(path.c_str(), "rb"));
    if (!content) {
      ERR_clear_error();
      return finish(report, kCodeSignIoFailed, "cannot read the file");
    }
  }
  if (!content) return finish(report, kCodeSignIoFailed, "out of memory");

  BioPtr sigBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(sigBio ? d2i_CMS_bio(sigBio.get(), nullptr)
                                                       : nullptr);
  if (!cms) {
    ERR_clear_error();
    return finish(report, kCodeSignInvalidSignature, "the signature is unreadable");
  }
  // Being detached means the signed bytes come from `content` and not from inside the signature.
  // Exactly one signer is required because the trust checks below judge a single certificate.
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      CMS_is_detached(cms.get()) != 1 ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
    return finish(report, kCodeSignInvalidSignature,
                  "the signature is not a detached signature by one signer");
  }

  // The chain is judged below, on its own, so that an intact signature by an
  // untrusted signer is told apart from a broken one.
  ERR_clear_error();
  // CMS_BINARY hashes the bytes as they are; without it line endings would be converted and binary
  // files would not match. The error queue was cleared just before, so the error read afterwards
  // belongs to this call.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    unsigned long err = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_LIB(err) == ERR_LIB_CMS &&
        ERR_GET_REASON(err) == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND) {
      return finish(report, kCodeSignNoCertificate, "the signature carries no signer certificate");
    }
    return finish(report, kCodeSignInvalidSignature,
                  "invalid signature (code or signature have been modified)");
  }

  // OpenSSL fills in the signers during a successful CMS_verify, so this has to come after it.
  std::unique_ptr<STACK_OF(X509), ViewStackFree> signers(CMS_get0_signers(cms.get()));
  X509* signer =
      signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
  if (!signer)
    return finish(report, kCodeSignNoCertificate, "the signature carries no signer certificate");

  // The stored manifest is compared after its own signature has held, since until then its lines
  // prove nothing. A plain file needs no such step: the signature covers its bytes directly.
  if (report->bundle) {
    std::string current, error;
    // A folder whose manifest cannot be built, for instance because a link leaves the bundle, is
    // reported as a broken seal with the builder's message as the difference.
    if (BuildBundleManifest(path, &current, &error) != kBundleManifestOk) {
      report->sealProblems.push_back(error);
    } else {
      report->sealProblems = CompareBundleManifests(manifest, current);
    }
    if (!report->sealProblems.empty()) {
      return finish(report, kCodeSignSealBroken, "a sealed resource is missing or invalid");
    }
  }

  std::unique_ptr<STACK_OF(X509), CertStackFree> certs(CMS_get1_certs(cms.get()));
  // Filled in before the trust checks so that an untrusted result can still show who signed. On
  // success it is replaced by the verified chain.
  report->authorities = looseChain(signer, certs.get());

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  // An empty or unreadable anchors file ends as untrusted and not as an I/O failure: the item is
  // intact, there is just nothing to trust it by.
  if (!store || anchorsFile.empty() ||
      X509_STORE_load_file(store.get(), anchorsFile.c_str()) != 1) {
    ERR_clear_error();
    return finish(report, kCodeSignUntrusted,
                  "cannot read the trust store " + oneLine(anchorsFile));
  }
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  // The certificates from the signature are passed as untrusted helpers: they can link the signer
  // to an anchor but cannot act as one.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, certs.get()) != 1) {
    ERR_clear_error();
    return finish(report, kCodeSignIoFailed, "cannot check the certificate chain");
  }
  // No verification time is set, so validity periods are judged against the current time and an
  // expired signer comes out as untrusted.
  if (X509_verify_cert(ctx.get()) != 1) {
    const char* why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    ERR_clear_error();
    return finish(report, kCodeSignUntrusted,
                  std::string("certificate chain: ") + (why ? why : "not trusted"));
  }
  // The chain check was given no purpose, so a certificate issued for another use could pass it.
  // This test closes that gap for the signer.
  if (!allowsCodeSigning(signer)) {
    return finish(report, kCodeSignUntrusted,
                  "the signer's certificate does not allow code signing");
  }
  report->authorities.clear();
  // The chain belongs to ctx and is not freed here. It runs from the signer to the root, the order
  // in which the names are shown.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    report->authorities.push_back(authorityName(sk_X509_value(chain, i)));
  }
  return finish(report, kCodeSignValid, "");
}

}  // namespace zzplatform
