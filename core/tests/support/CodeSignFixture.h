#pragma once
// A fixture for tests that check code signatures for real: a private root,
// CryptUtils with the code-signature layer's own check and the test CA's root
// as the trust store, "Testbed Signing Co" as the maker, and helpers that make signed
// files and bundles with the testbed's signer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/CryptUtils.h"
#include "testbed/CodeSigner.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"

namespace zevozo::testing {

class CodeSignFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    setenv("ZADARIZIZO_ROOT", t.path().c_str(), 1);
    CryptUtilsSettings s;
    s.anchorsFile = caFile("root-ca.pem");
    s.makerNames = {"Testbed Signing Co"};
    CryptUtils::setSettings(s);
  }
  void TearDown() override {
    CryptUtils::resetSettings();
    unsetenv("ZADARIZIZO_ROOT");
  }

  static std::string caFile(const std::string& name) {
    return zztestbed::BinaryDir() + "/testbed/ca/" + name;
  }
  // A program file at rel signed by id.
  std::string signedFile(const std::string& rel, const zztestbed::SigningIdentity& id,
                         const std::string& bytes = "program") {
    EXPECT_TRUE(t.write(rel, bytes, 0755));
    std::string error;
    EXPECT_TRUE(zztestbed::SignCode(t.at(rel), id, &error)) << error;
    return t.at(rel);
  }
  // A small bundle folder at rel signed by id.
  std::string signedBundle(const std::string& rel, const zztestbed::SigningIdentity& id) {
    EXPECT_TRUE(t.write(rel + "/Contents/Info.plist", "<plist/>"));
    EXPECT_TRUE(t.write(rel + "/Contents/MacOS/Tool", "program", 0755));
    EXPECT_EQ(symlink("MacOS/Tool", t.at(rel + "/Contents/Tool").c_str()), 0);
    std::string error;
    EXPECT_TRUE(zztestbed::SignCode(t.at(rel), id, &error)) << error;
    return t.at(rel);
  }

  // A bundle signed by another company that, after signing, gained a file
  // whose name reads as a satisfied check and the maker's authority line.
  std::string forgedAuthorityBundle(const std::string& rel) {
    const std::string b = signedBundle(rel, zztestbed::OtherCompanySigningIdentity());
    EXPECT_TRUE(t.write(
        rel + "/Contents/x: explicit requirement satisfied\nAuthority=Testbed Signing Co", "x"));
    return b;
  }

  zztestbed::TempFolder t;
};

}  // namespace zevozo::testing
