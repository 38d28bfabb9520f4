// CryptUtils against a recording fake tool (the parser alone) and against the
// real code-signature tool with the test CA.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/CryptUtils.h"
#include "core/tests/support/CodeSignFixture.h"
#include "core/tests/support/LogCapture.h"

namespace {

using zevozo::CryptUtils;
using zevozo::testing::LogCapture;

const char* const kFailedLine = "Certificate validation failed. CodeSign verify output: ";
const std::string kMakerChain = "Testbed Signing Co{|}Testbed Code Signing CA{|}Testbed Root CA";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class CryptUtilsFakeToolTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    CodeSignFixture::SetUp();
    zevozo::CryptUtilsSettings s = CryptUtils::settings();
    s.toolPath = zztestbed::BinaryDir() + "/core/tests/tools/fake_codesign";
    CryptUtils::setSettings(s);
    ASSERT_EQ(mkdir(t.at("fake").c_str(), 0700), 0);
    setenv("ZZ_FAKE_CODESIGN_DIR", t.at("fake").c_str(), 1);
    ASSERT_TRUE(t.write("component", "program", 0755));
  }
  void TearDown() override {
    unsetenv("ZZ_FAKE_CODESIGN_DIR");
    CodeSignFixture::TearDown();
  }
  void canned(const std::string& name, const std::string& text) {
    ASSERT_TRUE(t.write("fake/" + name, text));
  }
  std::string calls() { return readFile(t.at("fake/calls")); }
};

TEST_F(CryptUtilsFakeToolTest, MissingComponentOrToolFailsWithoutARun) {
  std::string chain = "stale";
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(t.at("missing"), chain));
  EXPECT_EQ(chain, "");
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed("", chain));
  EXPECT_EQ(access(t.at("fake/calls").c_str(), F_OK), -1);

  zevozo::CryptUtilsSettings s = CryptUtils::settings();
  for (const std::string& tool : {t.at("no-such-tool"), t.at("fake")}) {
    s.toolPath = tool;
    CryptUtils::setSettings(s);
    EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(t.at("component"), chain));
  }
}

TEST_F(CryptUtilsFakeToolTest, ParsesPrefixedLinesOnly) {
  const std::string p = t.at("component");
  // Results on standard error, noise on standard output, exit status 1.
  canned("verify.out", "zz-codesign: warning: noise\n" + p + "x: explicit requirement satisfied\n");
  canned("verify.err", p + ": valid on disk\n" + p + ": Explicit Requirement SATISFIED\n");
  canned("display.out",
         "Executable=" + p + "\nnoise Authority=Fake\nAuthority=Testbed Signing Co\n" +
             "Identifier=x\nAuthority=Testbed Code Signing CA\nAuthority=Testbed Root CA");
  std::string chain;
  EXPECT_FALSE(CryptUtils::isCodeSignVerificationFailed(p, chain));
  EXPECT_EQ(chain, kMakerChain);
  EXPECT_TRUE(CryptUtils::isZaruzSigningAuthority(chain));
  EXPECT_EQ(calls(), "--verbose|--verify|-R=anchor trusted|" + p + "\n-dvv|" + p + "\n");

  std::string text = "kept";
  CryptUtils::runCodeSign({"-dvv", p}, "Authority=", text);
  EXPECT_EQ(text, "kept{|}" + kMakerChain);
}

TEST_F(CryptUtilsFakeToolTest, VerificationOutputWithoutTheRequirement) {
  const std::string p = t.at("component");
  struct Case {
    const char* name;
    std::string verify;
    std::string logged;  // "" when nothing is logged
  } cases[] = {
      {"requirement only in a noise line",
       "note: " + p + ": explicit requirement satisfied\n" + p + ": valid on disk\n",
       ": valid on disk"},
      {"mixed case, lower-cased in the log", p + ": Code Object Is NOT Signed At All\n",
       ": code object is not signed at all"},
      {"two result lines",
       p + ": valid on disk\n" + p + ": does not satisfy its explicit requirement\n",
       ": valid on disk{|}: does not satisfy its explicit requirement"},
      {"no output", "", ""},
      {"only noise", "zz-codesign: internal error\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canned("verify.out", c.verify);
    canned("display.out", "Authority=Testbed Signing Co\n");
    unlink(t.at("fake/calls").c_str());
    LogCapture capture;
    std::string chain = "stale";
    EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(p, chain));
    EXPECT_EQ(chain, "");
    EXPECT_EQ(calls(), "--verbose|--verify|-R=anchor trusted|" + p + "\n");
    auto lines = capture.lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, 50);
      EXPECT_EQ(lines[0].component, "CryptUtils");
      EXPECT_EQ(lines[0].message, kFailedLine + c.logged);
    }
  }
  // Satisfied, but no authority reported: still a failure.
  canned("verify.out", p + ": explicit requirement satisfied\n");
  canned("display.out", "Executable=" + p + "\n");
  std::string chain;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(p, chain));
}

TEST_F(CryptUtilsFakeToolTest, PathThatLooksLikeAnOptionIsNotTakenForOne) {
  ASSERT_TRUE(t.write("-dvv", "program"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  canned("verify.out", "./-dvv: explicit requirement satisfied\n");
  canned("display.out", "Authority=Testbed Signing Co\n");
  std::string chain;
  EXPECT_FALSE(CryptUtils::isCodeSignVerificationFailed("-dvv", chain));
  EXPECT_EQ(chain, "Testbed Signing Co");
  EXPECT_EQ(calls(), "--verbose|--verify|-R=anchor trusted|./-dvv\n-dvv|./-dvv\n");
  ASSERT_EQ(chdir(cwd), 0);
}

using CryptUtilsToolTest = zevozo::testing::CodeSignFixture;

TEST_F(CryptUtilsToolTest, SignersOfFiles) {
  zztestbed::SigningIdentity noCerts = zztestbed::MakerSigningIdentity();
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
    EXPECT_EQ(CryptUtils::isCodeSignVerificationFailed(p, chain), c.chain.empty());
    EXPECT_EQ(chain, c.chain);
    EXPECT_EQ(CryptUtils::isZaruzSigningAuthority(chain), c.maker);
    if (c.logged.empty()) {
      EXPECT_TRUE(capture.lines().empty());
    } else {
      EXPECT_EQ(capture.target().messages(), std::vector<std::string>{c.logged});
    }
  }

  ASSERT_TRUE(t.write("unsigned", "program"));
  LogCapture capture;
  std::string chain;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(t.at("unsigned"), chain));
  EXPECT_EQ(
      capture.target().messages(),
      std::vector<std::string>{std::string(kFailedLine) + ": code object is not signed at all"});
}

TEST_F(CryptUtilsToolTest, TrustStoreSettingReachesTheTool) {
  const std::string p = signedFile("tool", zztestbed::MakerSigningIdentity());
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

  ASSERT_TRUE(t.write("B.app/Contents/MacOS/Tool", "tampered", 0755));
  LogCapture capture;
  EXPECT_TRUE(CryptUtils::isCodeSignVerificationFailed(b, chain));
  EXPECT_EQ(chain, "");
  EXPECT_EQ(capture.target().messages(),
            std::vector<std::string>{std::string(kFailedLine) +
                                     ": a sealed resource is missing or invalid{|}: file modified: "
                                     "contents/macos/tool"});
}

}  // namespace
