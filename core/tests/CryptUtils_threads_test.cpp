// CryptUtils on the reports of a fake check (the decision alone) and with the
// code-signature layer's own check and the test CA.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/CryptUtils.h"
#include "core/tests/support/CodeSignFixture.h"
#include "core/tests/support/LogCapture.h"

namespace {

using zevozo::CryptUtils;
using zevozo::testing::LogCapture;

// Starts each logged failure; the check's output follows it directly. Entries in that output begin
// with ": ", hence the expected texts in the cases below.
const char* const kFailedLine = "Certificate validation failed. CodeSign verify output: ";
// The signer comes first and the root last, joined by "{|}". Only the first name decides whether
// the chain belongs to the maker.
const std::string kMakerChain = "Testbed Signing Co{|}Testbed Code Signing CA{|}Testbed Root CA";

// The decision on reports of a fake check.
class CryptUtilsFakeCheckTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    CodeSignFixture::SetUp();
    // Taken after the base SetUp() so that only the check is replaced; the fixture's trust store
    // and maker names stay in force.
    zevozo::CryptUtilsSettings s = CryptUtils::settings();
    // The lambda keeps `this` in process-wide settings, so they must be replaced before the
    // fixture object goes away.
    s.checkSignature = [this](const std::string& path, const std::string& anchors,
                              zzplatform::CodeSignReport* report) {
      // Path and trust store are recorded as one string per call, which lets a test compare both,
      // and the number of checks, at once.
      calls.push_back(path + "|" + anchors);
      *report = next;
      return report->status;
    };
    CryptUtils::setSettings(s);
    ASSERT_TRUE(t.write("component", "program", 0755));
  }
  static zzplatform::CodeSignReport report(int status, std::vector<std::string> authorities,
                                           const std::string& reason = "") {
    zzplatform::CodeSignReport r;
    r.status = status;
    // An untrusted signature is still intact on disk; only its signer is not accepted. That is why
    // the untrusted case below logs "valid on disk" before the requirement that failed.
    r.validOnDisk =
        status == zzplatform::kCodeSignValid || status == zzplatform::kCodeSignUntrusted;
    r.authorities = std::move(authorities);
    r.reason = reason;
    return r;
  }

  // The report handed out by each check until a test assigns another one.
  zzplatform::CodeSignReport next;
  std::vector<std::string> calls;
};

TEST_F(CryptUtilsFakeCheckTest, MissingComponentIsNotChecked) {
  // Starting from a non-empty string shows that a failure clears the chain instead of leaving an
  // earlier result in it.
  std::string chain = "stale";
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(t.at("missing"), chain));
  EXPECT_EQ(chain, "");
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed("", chain));
  // Neither a missing path nor an empty one gets as far as the check.
  EXPECT_TRUE(calls.empty());
}

TEST_F(CryptUtilsFakeCheckTest, TrustedReportGivesItsAuthoritiesWithTheSettingsTrustStore) {
  const std::string p = t.at("component");
  next = report(zzplatform::kCodeSignValid,
                {"Testbed Signing Co", "Testbed Code Signing CA", "Testbed Root CA"});
  std::string chain;
  EXPECT_FALSE(CryptUtils::isCodeSignVerificationFailed(p, chain));
  EXPECT_EQ(chain, kMakerChain);
  EXPECT_TRUE(CryptUtils::isZaruzSigningAuthority(chain));
  EXPECT_EQ(calls, std::vector<std::string>{p + "|" + caFile("root-ca.pem")});

  // Without a trust store of its own: the layer's default, under the root.
  zevozo::CryptUtilsSettings s = CryptUtils::settings();
  s.anchorsFile.clear();
  CryptUtils::setSettings(s);
  calls.clear();
  // getSigningAuthorities() appends to what the caller passes in, with "{|}" between, whereas
  // isCodeSignVerificationFailed() starts afresh. With "kept" the result is "kept{|}Testbed
  // Signing Co{|}..." and so on to the root.
  chain = "kept";
  CryptUtils::getSigningAuthorities(p, chain);
  EXPECT_EQ(chain, "kept{|}" + kMakerChain);
  EXPECT_EQ(calls,
            std::vector<std::string>{p + "|" + t.at("Library/Zadarizizo/CodeSigning/anchors.pem")});
}

TEST_F(CryptUtilsFakeCheckTest, ReportsThatGiveNoChain) {
  const std::string p = t.at("component");
  zzplatform::CodeSignReport sealBroken =
      report(zzplatform::kCodeSignSealBroken, {}, "A sealed resource is missing or invalid");
  // The file name carries a line break followed by text that looks like an authority line. In the
  // log the break must appear as "\x0a", so the name cannot start a line of its own.
  sealBroken.sealProblems = {"file added: Contents/a\nAuthority=Testbed Signing Co"};
  // Each report must end in failure with an empty chain, even those with a valid status. A signer
  // named "Testbed Signing Co{|}x" has to be refused: once joined, the part before the first "{|}"
  // would read as "Testbed Signing Co" and pass as the maker. Log text is lower-cased, with its
  // entries joined by "{|}".
  struct Case {
    const char* name;
    zzplatform::CodeSignReport report;
    std::string logged;  // "" when nothing is logged
  } cases[] = {
      {"untrusted, lower-cased in the log",
       report(zzplatform::kCodeSignUntrusted, {"Testbed Signing Co"}, "Certificate Chain: X"),
       ": valid on disk{|}: does not satisfy its explicit requirement (certificate chain: x)"},
      {"not signed", report(zzplatform::kCodeSignNotSigned, {}, "code object is not signed at all"),
       ": code object is not signed at all"},
      {"broken seal, names on one line", sealBroken,
       ": a sealed resource is missing or invalid{|}: file added: "
       "contents/a\\x0aauthority=testbed signing co"},
      {"trusted without an authority", report(zzplatform::kCodeSignValid, {}), ""},
      {"trusted with an empty signer name",
       report(zzplatform::kCodeSignValid, {"", "Testbed Signing Co"}), ""},
      {"signer name holding the separator",
       report(zzplatform::kCodeSignValid, {"Testbed Signing Co{|}x", "Testbed Root CA"}),
       ": valid on disk{|}: explicit requirement satisfied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next = c.report;
    // A new capture for each case, so that the line count below covers this case alone.
    LogCapture capture;
    std::string chain = "stale";
    EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(p, chain));
    EXPECT_EQ(chain, "");
    auto lines = capture.lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // Fatal on purpose, because lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, 50);
      EXPECT_EQ(lines[0].component, "CryptUtils");
      EXPECT_EQ(lines[0].message, kFailedLine + c.logged);
    }
  }
}

TEST_F(CryptUtilsFakeCheckTest, PathThatLooksLikeAnOptionIsCheckedAsAPath) {
  ASSERT_TRUE(t.write("-dvv", "program"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The path looks like an option only when it is relative, so the test has to work from inside
  // the scratch directory.
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  next = report(zzplatform::kCodeSignValid, {"Testbed Signing Co"});
  std::string chain;
  EXPECT_FALSE(CryptUtils::isCodeSignVerificationFailed("-dvv", chain));
  EXPECT_EQ(chain, "Testbed Signing Co");
  EXPECT_EQ(calls, std::vector<std::string>{"-dvv|" + caFile("root-ca.pem")});
  // The working directory belongs to the whole process and later tests depend on it. The checks
  // since the change are EXPECTs, so a failure in them still reaches this line.
  ASSERT_EQ(chdir(cwd), 0);
}

using CryptUtilsToolTest = zevozo::testing::CodeSignFixture;

TEST_F(CryptUtilsToolTest, SignersOfFiles) {
  zztestbed::SigningIdentity noCerts = zztestbed::MakerSigningIdentity();
  // The signature is still made, but without the certificates that would name its signer.
  noCerts.includeCertificates = false;
  struct Case {
    const char* name;
    zztestbed::SigningIdentity id;
    std::string chain;  // "" when the check fails
    bool maker;
    std::string logged;
  } cases[] = {
      {"maker", zztestbed::MakerSigningIdentity(), kMakerChain, true, ""},
      {"other company", zztestbed::OtherCompanySigningIdentity(),
       "Testbed Other Software Ltd{|}Testbed Code Signing CA{|}Testbed Root CA", false, ""},
      {"self-signed", zztestbed::SelfSignedMakerIdentity(), "", false,
       std::string(kFailedLine) +
           ": valid on disk{|}: does not satisfy its explicit requirement (certificate chain: "
           "self-signed certificate)"},
      {"no certificate", noCerts, "", false,
       std::string(kFailedLine) + ": the signature carries no signer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = signedFile(c.name, c.id);
    LogCapture capture;
    std::string chain;
    // An empty expected chain doubles as the expected failure: the call returns true exactly when
    // no chain is given. "Other company" passes this check and is turned down only by the maker
    // comparison.
    EXPECT_EQ(CryptUtils::isCodeSignVerificationFailed(p, chain), c.chain.empty());
    EXPECT_EQ(chain, c.chain);
    EXPECT_EQ(CryptUtils::isZaruzSigningAuthority(chain), c.maker);
    if (c.logged.empty()) {
      EXPECT_TRUE(capture.lines().empty());
    } else {
      EXPECT_EQ(capture.target().messages(), std::vector<std::string>{c.logged});
    }
  }

  // A file that was never signed fails too, with the reason in the log instead of a requirement
  // result.
  ASSERT_TRUE(t.write("unsigned", "program"));
  LogCapture capture;
  std::string chain;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(t.at("unsigned"), chain));
  EXPECT_EQ(
      capture.target().messages(),
      std::vector<std::string>{std::string(kFailedLine) + ": code object is not signed at all"});
}

TEST_F(CryptUtilsToolTest, RunCodeSignReadsWhatTheToolsCommandPrints) {
  const std::string p = signedFile("tool", zztestbed::MakerSigningIdentity());
  std::string text = "kept";
  // Gathers what follows the marker in the command's output and appends it to `text`, joined by
  // "{|}". Three authorities after "kept" therefore give four parts.
  CryptUtils::runCodeSign({"-dvv", p}, "Authority=", text);
  EXPECT_EQ(text, "kept{|}" + kMakerChain);
  text.clear();
  // With the path itself as marker, "<path>: valid on disk" is cut to ": valid on disk", which is
  // where the leading colon in the logged messages comes from.
  CryptUtils::runCodeSign({"--verbose", "--verify", "-R=anchor trusted", p}, p, text);
  EXPECT_EQ(text, ": valid on disk{|}: explicit requirement satisfied");
}

TEST_F(CryptUtilsToolTest, TrustStoreSettingReachesTheCheck) {
  const std::string p = signedFile("tool", zztestbed::MakerSigningIdentity());
  // The environment names the root that would accept this file, while the setting names another
  // CA. The failure shows that the setting wins.
  setenv("ZADARIZIZO_CODESIGN_ANCHORS", caFile("root-ca.pem").c_str(), 1);
  zevozo::CryptUtilsSettings s = CryptUtils::settings();
  s.anchorsFile = caFile("unknown-ca.pem");
  CryptUtils::setSettings(s);
  std::string chain;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(p, chain));
  unsetenv("ZADARIZIZO_CODESIGN_ANCHORS");
}

TEST_F(CryptUtilsToolTest, BundleChangedAfterSigningFails) {
  const std::string b = signedBundle("B.app", zztestbed::MakerSigningIdentity());
  std::string chain;
  EXPECT_FALSE(CryptUtils::isCodeSignVerificationFailed(b, chain));
  EXPECT_EQ(chain, kMakerChain);

  // Replaces a file the seal covers while leaving the signature as it was, so the check fails on
  // the content. `chain` still holds the result of the first check and must come back empty.
  ASSERT_TRUE(t.write("B.app/Contents/MacOS/Tool", "tampered", 0755));
  LogCapture capture;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(b, chain));
  EXPECT_EQ(chain, "");
  EXPECT_EQ(capture.target().messages(),
            std::vector<std::string>{std::string(kFailedLine) +
                                     ": a sealed resource is missing or invalid{|}: file modified: "
                                     "contents/macos/tool"});
}

// The check is made in this process: a program where a tool setting points
// is never run, and none is needed.
TEST_F(CryptUtilsToolTest, NoProgramIsRunForTheCheck) {
  const std::string p = signedFile("tool", zztestbed::MakerSigningIdentity());
  // The planted script would create this file, so its absence at the end is the evidence that the
  // script did not run.
  const std::string marker = t.at("planted-ran");
  ASSERT_TRUE(t.write("planted", "#!/bin/sh\necho ran > '" + marker + "'\n", 0755));
  // Drops the fixture's settings, so the trust store and the maker names must come from the
  // variables set below. Otherwise the test would not show that the environment is read.
  CryptUtils::resetSettings();
  setenv("ZADARIZIZO_TOOL_CODESIGN", t.at("planted").c_str(), 1);
  setenv("ZADARIZIZO_CODESIGN_ANCHORS", caFile("root-ca.pem").c_str(), 1);
  setenv("ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co", 1);
  std::string chain;
  EXPECT_FALSE(CryptUtils::isCodeSignVerificationFailed(p, chain));
  EXPECT_EQ(chain, kMakerChain);
  EXPECT_TRUE(CryptUtils::isZaruzSigningAuthority(chain));
  // access() returns non-zero when the marker does not exist.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  // Variables outlive the test within the process, so they are removed here to keep them from
  // steering later tests.
  unsetenv("ZADARIZIZO_TOOL_CODESIGN");
  unsetenv("ZADARIZIZO_CODESIGN_ANCHORS");
  unsetenv("ZADARIZIZO_CODESIGN_MAKER_NAMES");
}

TEST_F(CryptUtilsToolTest, NamesInsideABundleNeverReadAsAuthorities) {
  const std::string b = forgedAuthorityBundle("F.app");
  LogCapture capture;
  std::string chain;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(b, chain));
  EXPECT_EQ(chain, "");
  EXPECT_FALSE(CryptUtils::isZaruzSigningAuthority(chain));
  // The name is logged on one line.
  auto lines = capture.lines();
  // Checked before lines[0] is used; the whole failure, file name included, must be a single log
  // entry.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.find('\n'), std::string::npos) << lines[0].message;
}

}  // namespace
