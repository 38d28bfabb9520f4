/*
 * Signs small files and bundles with test identities and has VerifiedComponentCopy copy them into
 * a private folder. A successful init gives a path inside that folder, which stays valid until the
 * object is destroyed. A failed init must give its own status, an empty path and an empty folder.
 * The signer's names are checked too, since they are also reported for a component signed by
 * another company.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/VerifiedComponentCopy.h"
#include "core/tests/support/CodeSignFixture.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/TestFiles.h"

namespace {

using zevozo::VerifiedComponentCopy;
namespace fs = std::filesystem;

using zztestbed::readFile;

class VerifiedComponentCopyTest : public zevozo::testing::CodeSignFixture {
 protected:
  // The base class goes first because it prepares t, which the next line uses. Mode 0700 matters:
  // the Failures test shows that a group-writable parent is refused.
  void SetUp() override {
    CodeSignFixture::SetUp();
    ASSERT_EQ(mkdir(t.at("private").c_str(), 0700), 0);
  }
  bool privateIsEmpty() { return fs::is_empty(t.at("private")); }
};

TEST_F(VerifiedComponentCopyTest, UsesTheCheckedCopyNotTheOriginal) {
  const std::string original = signedFile("downloads/tool", zztestbed::MakerSigningIdentity());
  {
    VerifiedComponentCopy copy;
    ASSERT_EQ(copy.init(original, t.at("private")), zevozo::kVerifiedCopyOk);
    // rfind with position 0 looks only at the start, so a result of 0 means that the path begins
    // with the private folder.
    EXPECT_EQ(copy.path().rfind(t.at("private") + "/", 0), 0u);
    EXPECT_EQ(fs::path(copy.path()).filename(), "tool");
    // The names run from the signer up to the root, joined by {|}.
    EXPECT_EQ(copy.caNameChain(), "Testbed Signing Co{|}Testbed Code Signing CA{|}Testbed Root CA");
    struct stat st;
    ASSERT_EQ(stat(fs::path(copy.path()).parent_path().c_str(), &st), 0);
    // The copy sits in a folder of its own below the parent, open to the owner alone, so the wider
    // 0755 of the file inside does not expose it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(copy.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Replacing the original afterwards changes nothing for the copy.
    ASSERT_TRUE(t.write("downloads/tool", "tampered", 0755));
    EXPECT_EQ(readFile(copy.path()), "program");
    std::string chain;
    EXPECT_FALSE(zevozo::CryptUtils::isCodeSignVerificationFailed(copy.path(), chain));

    // One object makes one copy: a second init is refused even with arguments that worked before.
    EXPECT_EQ(copy.init(original, t.at("private")), zevozo::kVerifiedCopyBadArguments);
  }
  // The inner scope has ended, so this checks that the destructor removes the copy together with
  // its folder.
  EXPECT_TRUE(privateIsEmpty());
}

TEST_F(VerifiedComponentCopyTest, CopiesBundlesWhole) {
  const std::string original = signedBundle("layout/B.app", zztestbed::MakerSigningIdentity());
  VerifiedComponentCopy copy;
  // The trailing slash must not end up as an empty file name; the copy is still called B.app.
  ASSERT_EQ(copy.init(original + "/", t.at("private")), zevozo::kVerifiedCopyOk);
  EXPECT_EQ(fs::path(copy.path()).filename(), "B.app");
  EXPECT_TRUE(fs::is_symlink(copy.path() + "/Contents/Tool"));
  EXPECT_EQ(readFile(copy.path() + "/Contents/Tool"), "program");
}

TEST_F(VerifiedComponentCopyTest, Failures) {
  ASSERT_TRUE(t.write("unsigned", "program"));
  const std::string other = signedFile("other", zztestbed::OtherCompanySigningIdentity());
  const std::string tampered = signedFile("tampered", zztestbed::MakerSigningIdentity());
  // Written after signing, so the content no longer matches the signature.
  ASSERT_TRUE(t.write("tampered", "evil", 0755));
  const std::string maker = signedFile("maker", zztestbed::MakerSigningIdentity());
  ASSERT_EQ(mkdir(t.at("shared").c_str(), 0770), 0);
  // mkdir's mode is cut by the umask, for example 0770 to 0750 with 022, so chmod sets the group
  // write bit for certain.
  ASSERT_EQ(chmod(t.at("shared").c_str(), 0770), 0);
  // The link leads to a folder that is accepted under its own name, so the refusal can only come
  // from the link.
  ASSERT_EQ(symlink(t.at("private").c_str(), t.at("linked").c_str()), 0);

  struct Case {
    std::string component, parent;
    int status;
  } cases[] = {
      {t.at("unsigned"), t.at("private"), zevozo::kVerifiedCopyVerificationFailed},
      {tampered, t.at("private"), zevozo::kVerifiedCopyVerificationFailed},
      {other, t.at("private"), zevozo::kVerifiedCopyNotMaker},
      {t.at("missing"), t.at("private"), zevozo::kVerifiedCopyCopyFailed},
      {maker, t.at("shared"), zevozo::kVerifiedCopyUnsafeFolder},
      {maker, t.at("linked"), zevozo::kVerifiedCopyUnsafeFolder},
      {maker, t.at("missing"), zevozo::kVerifiedCopyUnsafeFolder},
      {"", t.at("private"), zevozo::kVerifiedCopyBadArguments},
      {"/", t.at("private"), zevozo::kVerifiedCopyBadArguments},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component + " in " + c.parent);
    zevozo::testing::LogCapture capture;
    VerifiedComponentCopy copy;
    EXPECT_EQ(copy.init(c.component, c.parent), c.status);
    EXPECT_EQ(copy.path(), "");
    EXPECT_TRUE(privateIsEmpty());
    if (c.status == zevozo::kVerifiedCopyNotMaker) {
      // The chain is filled in although the copy is refused, so a caller can tell who signed the
      // component.
      EXPECT_EQ(copy.caNameChain().rfind("Testbed Other Software Ltd{|}", 0), 0u);
    }
  }
}

TEST_F(VerifiedComponentCopyTest, NamesInsideABundleNeverReadAsAuthorities) {
  const std::string b = forgedAuthorityBundle("layout/F.app");
  VerifiedComponentCopy copy;
  EXPECT_EQ(copy.init(b, t.at("private")), zevozo::kVerifiedCopyVerificationFailed);
  EXPECT_EQ(copy.path(), "");
  EXPECT_EQ(copy.caNameChain(), "");
  EXPECT_TRUE(privateIsEmpty());
}

}  // namespace
