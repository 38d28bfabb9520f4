/*
 * Signs files and bundles with testbed identities, damages some of them, and checks the verdict at
 * two levels. CodeSignatureTest calls CheckCodeSignature and reads the report: status, reason,
 * signer chain and seal problems. CodeSignCommandTest inherits the same fixture and runs the
 * command in-process, comparing exit codes and exact output lines. Both take their certificates
 * from the testbed's CA folder, and both rely on SetUp pointing the root and the trust store at
 * test data through environment variables. An item has to be signed before it is changed, since
 * the tests are about the gap between the two states.
 */
#include "platform/CodeSignature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CodeSignCommand.h"
#include "testbed/CodeSigner.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace {

using zzplatform::CheckCodeSignature;
using zzplatform::CodeSignReport;
using zztestbed::SigningIdentity;
namespace fs = std::filesystem;

// Order matters in the comparisons: signer first, then the intermediate, then the root.
const std::vector<std::string> kMakerChain = {"Testbed Signing Co", "Testbed Code Signing CA",
                                              "Testbed Root CA"};

std::string ca(const std::string& name) { return zztestbed::BinaryDir() + "/testbed/ca/" + name; }

// Shared fixture: a temporary folder for each test, a trust store holding the testbed root, and
// helpers that sign an item and return its full path.
class CodeSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: without a folder the root variable would be set to an empty path.
    ASSERT_FALSE(t.path().empty());
    setenv("ZADARIZIZO_ROOT", t.path().c_str(), 1);
    // The command tests mostly pass no --anchors option and get their trust store from this
    // variable.
    setenv("ZADARIZIZO_CODESIGN_ANCHORS", anchors.c_str(), 1);
  }
  // The environment belongs to the whole process, so values left here would reach later tests in
  // the same program.
  void TearDown() override {
    unsetenv("ZADARIZIZO_ROOT");
    unsetenv("ZADARIZIZO_CODESIGN_ANCHORS");
  }
  // A file named rel with the given bytes, signed by id.
  std::string signedFile(const std::string& rel, const SigningIdentity& id,
                         const std::string& bytes = "program") {
    EXPECT_TRUE(t.write(rel, bytes, 0755));
    std::string error;
    EXPECT_TRUE(zztestbed::SignCode(t.at(rel), id, &error)) << error;
    return t.at(rel);
  }
  // Signs last, because the seal records the files present at that moment; anything a test writes
  // afterwards counts as a change. The contents cover each kind of manifest entry: plain files, an
  // executable and a link.
  std::string signedBundle(const std::string& rel) {
    EXPECT_TRUE(t.write(rel + "/Contents/Info.plist", "<plist/>"));
    EXPECT_TRUE(t.write(rel + "/Contents/MacOS/Tool", "program", 0755));
    EXPECT_TRUE(t.write(rel + "/Contents/Resources/page.html", "<html/>"));
    EXPECT_EQ(symlink("MacOS/Tool", t.at(rel + "/Contents/Tool").c_str()), 0);
    std::string error;
    EXPECT_TRUE(zztestbed::SignCode(t.at(rel), zztestbed::MakerSigningIdentity(), &error)) << error;
    return t.at(rel);
  }
  // Also checks on each call that the returned status equals the one stored in the report, so
  // tests can look at the report alone. An empty anchorsFile means the testbed root.
  CodeSignReport check(const std::string& path, const std::string& anchorsFile = "") {
    CodeSignReport r;
    EXPECT_EQ(CheckCodeSignature(path, anchorsFile.empty() ? anchors : anchorsFile, &r), r.status);
    return r;
  }

  zztestbed::TempFolder t;
  const std::string anchors = ca("root-ca.pem");
};

TEST_F(CodeSignatureTest, SignersAreJudgedByTheirChain) {
  SigningIdentity noCerts = zztestbed::MakerSigningIdentity();
  // The signature is still made, but without the signer's certificate inside, so there is nobody
  // to name and the list of authorities stays empty.
  noCerts.includeCertificates = false;
  SigningIdentity noIntermediate = zztestbed::MakerSigningIdentity();
  // The signature then holds the signer's own certificate only. The trust store has just the root,
  // so the link between the two cannot be found.
  noIntermediate.chainFile.clear();
  const SigningIdentity server{ca("server.pem"), ca("server.key"), "", true};
  struct Case {
    const char* name;
    SigningIdentity id;
    int status;
    std::string reason;
    std::vector<std::string> authorities;
  } cases[] = {
      {"maker", zztestbed::MakerSigningIdentity(), zzplatform::kCodeSignValid, "", kMakerChain},
      {"other company",
       zztestbed::OtherCompanySigningIdentity(),
       zzplatform::kCodeSignValid,
       "",
       {"Testbed Other Software Ltd", "Testbed Code Signing CA", "Testbed Root CA"}},
      {"self-signed",
       zztestbed::SelfSignedMakerIdentity(),
       zzplatform::kCodeSignUntrusted,
       "certificate chain: self-signed certificate",
       {"Testbed Signing Co"}},
      {"intermediate left out",
       noIntermediate,
       zzplatform::kCodeSignUntrusted,
       "certificate chain: unable to get local issuer certificate",
       {"Testbed Signing Co"}},
      {"not a code-signing certificate",
       server,
       zzplatform::kCodeSignUntrusted,
       "the signer's certificate does not allow code signing",
       {"localhost"}},
      {"no certificate",
       noCerts,
       zzplatform::kCodeSignNoCertificate,
       "the signature carries no signer certificate",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as a folder, which keeps each file and its signature apart from those
    // of the other cases.
    CodeSignReport r = check(signedFile(std::string(c.name) + "/tool", c.id));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.authorities, c.authorities);
    // validOnDisk tells whether the content matches its signature, not whether the signer is
    // accepted: the self-signed case is untrusted and still true. Only the case without a
    // certificate gives false.
    EXPECT_EQ(r.validOnDisk, c.status != zzplatform::kCodeSignNoCertificate);
    EXPECT_FALSE(r.bundle);
  }
}

TEST_F(CodeSignatureTest, FileFailures) {
  const std::string maker = signedFile("maker", zztestbed::MakerSigningIdentity());
  // The same file passes with the testbed root, so the verdict depends on the store given. A store
  // that cannot be read also ends as untrusted, with its own reason, and not as an error of
  // another kind.
  EXPECT_EQ(check(maker, ca("unknown-ca.pem")).status, zzplatform::kCodeSignUntrusted);
  CodeSignReport noStore = check(maker, t.at("no-store.pem"));
  EXPECT_EQ(noStore.status, zzplatform::kCodeSignUntrusted);
  EXPECT_EQ(noStore.reason, "cannot read the trust store " + t.at("no-store.pem"));

  EXPECT_EQ(check(t.at("missing")).status, zzplatform::kCodeSignNoSuchItem);
  ASSERT_TRUE(t.write("unsigned", "program"));
  EXPECT_EQ(check(t.at("unsigned")).status, zzplatform::kCodeSignNotSigned);
  EXPECT_EQ(check(t.at("unsigned")).reason, "code object is not signed at all");

  const std::string changed = signedFile("changed", zztestbed::MakerSigningIdentity());
  // Only the content is rewritten; the old signature stays beside it in changed.sig, so the item
  // counts as signed but altered. No authorities are reported in that state.
  ASSERT_TRUE(t.write("changed", "program!", 0755));
  EXPECT_EQ(check(changed).status, zzplatform::kCodeSignInvalidSignature);
  EXPECT_EQ(check(changed).reason, "invalid signature (code or signature have been modified)");
  EXPECT_TRUE(check(changed).authorities.empty());

  // Another file's valid signature does not carry over.
  ASSERT_TRUE(t.write("borrowed", "something else"));
  // A file's signature lies next to it under the same name plus ".sig", so a copy is all it takes
  // to attach one to another file.
  fs::copy_file(maker + ".sig", t.at("borrowed.sig"));
  EXPECT_EQ(check(t.at("borrowed")).status, zzplatform::kCodeSignInvalidSignature);

  ASSERT_TRUE(t.write("garbage", "program"));
  ASSERT_TRUE(t.write("garbage.sig", "not a signature"));
  EXPECT_EQ(check(t.at("garbage")).reason, "the signature is unreadable");

  ASSERT_EQ(mkfifo(t.at("fifo").c_str(), 0644), 0);
  // A FIFO is neither a regular file nor a folder and gets the same status as an empty path, not
  // "no such item".
  EXPECT_EQ(check(t.at("fifo")).status, zzplatform::kCodeSignBadArguments);
  EXPECT_EQ(check("").status, zzplatform::kCodeSignBadArguments);
}

TEST_F(CodeSignatureTest, SignedBundleIsValid) {
  CodeSignReport r = check(signedBundle("B.app"));
  EXPECT_EQ(r.status, zzplatform::kCodeSignValid) << r.reason;
  EXPECT_TRUE(r.bundle);
  EXPECT_EQ(r.authorities, kMakerChain);
  // Signing again replaces the seal and stays valid.
  ASSERT_TRUE(t.write("B.app/Contents/Resources/extra", "x"));
  ASSERT_TRUE(zztestbed::SignCode(t.at("B.app"), zztestbed::MakerSigningIdentity()));
  // The trailing slash must not change the result. The file added above is covered because the
  // second signing listed the folder anew.
  EXPECT_EQ(check(t.at("B.app/")).status, zzplatform::kCodeSignValid);
}

// Each case makes one change to a freshly signed bundle. Changes to the content break the seal and
// are named in the problems; changes to the seal's own files give another status and no problems.
TEST_F(CodeSignatureTest, BundleChangedAfterSigningFails) {
  struct Case {
    const char* name;
    void (*change)(const zztestbed::TempFolder&);
    int status;
    std::vector<std::string> problems;
  } cases[] = {
      {"file modified",
       [](const zztestbed::TempFolder& t) { t.write("B.app/Contents/MacOS/Tool", "evil", 0755); },
       zzplatform::kCodeSignSealBroken,
       {"file modified: Contents/MacOS/Tool"}},
      {"file added",
       [](const zztestbed::TempFolder& t) { t.write("B.app/Contents/MacOS/helper", "evil", 0755); },
       zzplatform::kCodeSignSealBroken,
       {"file added: Contents/MacOS/helper"}},
      {"file removed",
       [](const zztestbed::TempFolder& t) {
         unlink(t.at("B.app/Contents/Resources/page.html").c_str());
       },
       zzplatform::kCodeSignSealBroken,
       {"file missing: Contents/Resources/page.html"}},
      {"made non-executable",
       [](const zztestbed::TempFolder& t) {
         // The bytes stay the same, but the manifest keeps executables and plain files apart, so
         // losing the execute permission counts as a modification.
         chmod(t.at("B.app/Contents/MacOS/Tool").c_str(), 0644);
       },
       zzplatform::kCodeSignSealBroken,
       {"file modified: Contents/MacOS/Tool"}},
      {"link retargeted",
       [](const zztestbed::TempFolder& t) {
         // The old link has to go first, since symlink fails when the name already exists.
         unlink(t.at("B.app/Contents/Tool").c_str());
         symlink("Info.plist", t.at("B.app/Contents/Tool").c_str());
       },
       zzplatform::kCodeSignSealBroken,
       {"file modified: Contents/Tool"}},
      {"link leaving the bundle",
       [](const zztestbed::TempFolder& t) { symlink("/etc", t.at("B.app/Contents/etc").c_str()); },
       zzplatform::kCodeSignSealBroken,
       {"symbolic link leaves the bundle: Contents/etc"}},
      {"manifest edited",
       [](const zztestbed::TempFolder& t) {
         // Leaves a well-formed manifest with no entries. The signature covers the manifest
         // itself, so this shows up as an invalid signature and not as a list of added files.
         t.write("B.app/Contents/_CodeSignature/manifest", "zz-codesign bundle manifest 1\n");
       },
       zzplatform::kCodeSignInvalidSignature,
       {}},
      {"signature removed",
       [](const zztestbed::TempFolder& t) {
         // The manifest stays behind, but without its signature the bundle counts as not signed at
         // all.
         unlink(t.at("B.app/Contents/_CodeSignature/manifest.sig").c_str());
       },
       zzplatform::kCodeSignNotSigned,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the whole bundle, so that a file added by one case, such as helper, is not sealed
    // into the next one.
    fs::remove_all(t.at("B.app"), ec);
    signedBundle("B.app");
    c.change(t);
    CodeSignReport r = check(t.at("B.app"));
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.validOnDisk);
    EXPECT_EQ(r.sealProblems, c.problems);
    // A broken item names no signer, even where the signature over the manifest still holds, so a
    // caller cannot take a name from altered code.
    EXPECT_TRUE(r.authorities.empty());
    if (c.status == zzplatform::kCodeSignSealBroken) {
      EXPECT_EQ(r.reason, "a sealed resource is missing or invalid");
    }
  }
}

// The variable wins while it is set; without it the path is built under the root folder that SetUp
// put in ZADARIZIZO_ROOT.
TEST_F(CodeSignatureTest, DefaultTrustStore) {
  EXPECT_EQ(zzplatform::DefaultCodeSignAnchorsFile(), anchors);
  unsetenv("ZADARIZIZO_CODESIGN_ANCHORS");
  EXPECT_EQ(zzplatform::DefaultCodeSignAnchorsFile(),
            t.path() + "/Library/Zadarizizo/CodeSigning/anchors.pem");
}

// The command prints the lines its callers parse.
class CodeSignCommandTest : public CodeSignatureTest {
 protected:
  int run(const std::vector<std::string>& args) {
    // Both texts are emptied so that output of an earlier run cannot satisfy a later expectation.
    out.clear();
    err.clear();
    return zzplatform::RunCodeSignCommand(args, &out, &err);
  }
  std::string out, err;
};

TEST_F(CodeSignCommandTest, VerifyAndDisplayShapes) {
  const std::string p = signedFile("tool", zztestbed::MakerSigningIdentity());
  EXPECT_EQ(run({"--verbose", "--verify", "-R=anchor trusted", p}), zzplatform::kCodeSignExitOk);
  EXPECT_EQ(out, p + ": valid on disk\n" + p + ": explicit requirement satisfied\n");
  EXPECT_EQ(err, "");
  // Success is silent without a verbose option; the exit code alone carries the result.
  EXPECT_EQ(run({"--verify", p}), zzplatform::kCodeSignExitOk);
  EXPECT_EQ(out, "");
  // With neither --verify nor --display, -vv together with a requirement still verifies. The
  // requirement may be an argument of its own, and blanks around it are ignored.
  EXPECT_EQ(run({"-vv", "-R", " anchor trusted ", p}), zzplatform::kCodeSignExitOk);
  EXPECT_EQ(out, p + ": valid on disk\n" + p + ": explicit requirement satisfied\n");

  const std::string display = "Executable=" + p +
                              "\nFormat=generic\nAuthority=Testbed Signing Co\n"
                              "Authority=Testbed Code Signing CA\nAuthority=Testbed Root CA\n";
  // Three spellings of display at verbosity two: joined letters, repeated letters and a number.
  // The output must be identical.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-dvv", p}, {"-d", "-v", "-v", p}, {"--display", "--verbose=2", p}}) {
    EXPECT_EQ(run(args), zzplatform::kCodeSignExitOk);
    EXPECT_EQ(out, display);
  }
  // Authority lines need the higher verbosity; a plain display leaves them out.
  EXPECT_EQ(run({"-d", p}), zzplatform::kCodeSignExitOk);
  EXPECT_EQ(out, "Executable=" + p + "\nFormat=generic\n");

  // The trust store option wins over the environment.
  EXPECT_EQ(
      run({"--anchors=" + ca("unknown-ca.pem"), "--verbose", "--verify", "-R=anchor trusted", p}),
      zzplatform::kCodeSignExitRequirement);
}

TEST_F(CodeSignCommandTest, FailureLines) {
  const std::string self = signedFile("self", zztestbed::SelfSignedMakerIdentity());
  EXPECT_EQ(run({"--verbose", "--verify", "-R=anchor trusted", self}),
            zzplatform::kCodeSignExitRequirement);
  EXPECT_EQ(out, self + ": valid on disk\n" + self +
                     ": does not satisfy its explicit requirement (certificate chain: self-signed "
                     "certificate)\n");
  // Callers may search the output for this phrase, so the failure line must not contain it. It has
  // "explicit requirement" followed by the reason in brackets.
  EXPECT_EQ(out.find("explicit requirement satisfied"), std::string::npos);
  // Without a requirement only the signature itself counts.
  EXPECT_EQ(run({"--verbose", "--verify", self}), zzplatform::kCodeSignExitOk);
  // Display succeeds for a self-signed item and prints the name its certificate claims, here the
  // same as the real maker's. The name is therefore no proof of origin; only the requirement check
  // tells the two apart.
  EXPECT_EQ(run({"-dvv", self}), zzplatform::kCodeSignExitOk);
  EXPECT_EQ(out, "Executable=" + self + "\nFormat=generic\nAuthority=Testbed Signing Co\n");

  const std::string bundle = signedBundle("B.app");
  ASSERT_TRUE(t.write("B.app/Contents/MacOS/Tool", "evil", 0755));
  // Verify and display fail alike on a broken seal: the reason comes first, then one line for each
  // problem, and no Authority line.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--verbose", "--verify", "-R=anchor trusted", bundle}, {"-dvv", bundle}}) {
    EXPECT_EQ(run(args), zzplatform::kCodeSignExitFailed);
    EXPECT_EQ(out, bundle + ": a sealed resource is missing or invalid\n" + bundle +
                       ": file modified: Contents/MacOS/Tool\n");
  }
  EXPECT_EQ(run({"--verbose", "--verify", "-R=anchor trusted", t.at("missing")}),
            zzplatform::kCodeSignExitFailed);
  EXPECT_EQ(out, t.at("missing") + ": No such file or directory\n");
}

// Names from the component, the command line or a certificate are printed
// escaped: no name becomes a line of its own.
TEST_F(CodeSignCommandTest, ControlCharactersInNamesAreEscaped) {
  const std::string bundle = signedBundle("B\nAuthority=x.app");
  // Added after signing, so the seal is broken. The name would print a convincing Authority line
  // if its newline came out raw.
  ASSERT_TRUE(t.write("B\nAuthority=x.app/Contents/a\nAuthority=Testbed Signing Co", "x"));
  // The doubled backslash makes this the printed form, with four visible characters in place of
  // the newline; no folder of this name is created.
  const std::string shown = t.at("B\\x0aAuthority=x.app");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--verbose", "--verify", "-R=anchor trusted", bundle}, {"-dvv", bundle}}) {
    EXPECT_EQ(run(args), zzplatform::kCodeSignExitFailed);
    EXPECT_EQ(out, shown + ": a sealed resource is missing or invalid\n" + shown +
                       ": unsupported file name: " + shown +
                       "/Contents/a\\x0aAuthority=Testbed Signing Co\n");
  }
  EXPECT_EQ(run({"--verify", "--\n", bundle}), zzplatform::kCodeSignExitUsage);
  // Searching backwards from position 0 can match only at the start, so this checks that the error
  // text begins with the line.
  EXPECT_EQ(err.rfind("zz-codesign: unknown option: --\\x0a\n", 0), 0u) << err;
}

// The path is never created, yet the result is a usage error and not a missing file, so arguments
// are judged first. Among the cases are a path with no action, two actions at once, and -R without
// its value.
TEST_F(CodeSignCommandTest, UsageErrors) {
  const std::string p = t.at("x");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {},
           {"--verify"},
           {p},
           {"--verify", "-d", p},
           {"--verify", "-R=anchor apple generic", p},
           {"--verify", "-R"},
           {"-dx", p},
           {"--verify", "--verbose=lots", p},
           {"--verify", "--frobnicate", p},
       }) {
    EXPECT_EQ(run(args), zzplatform::kCodeSignExitUsage);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("usage: zz-codesign"), std::string::npos);
  }
}

}  // namespace
