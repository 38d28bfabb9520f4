/*
 * Checks the text handling of the error-code chain and the comparison of a signer's name with the
 * configured maker names. Chains are built by prepending to a string the caller keeps, while the
 * maker names are process-wide settings that come from setSettings(), from the environment or from
 * the defaults. The fixture therefore puts both the settings and the environment back after each
 * test.
 */
#include "core/CryptUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zevozo::CryptUtils;
using zevozo::CryptUtilsSettings;

TEST(CryptUtilsTest, AddErrorCodeToChainPutsTheNewestFirst) {
  struct Step {
    const char* code;
    int value;
    const char* chain;
  } steps[] = {
      {"P", 5, "P:5"},
      {"PS", 3, "PS:3,P:5"},
      {"G", -40, "G:-40,PS:3,P:5"},
      {"", 0, ":0,G:-40,PS:3,P:5"},
  };
  // One string is carried through all steps, so each expected chain contains the one before it. An
  // empty code still adds an entry: ":0," goes in front.
  std::string chain;
  for (const auto& s : steps) {
    zevozo::AddErrorCodeToChain(s.code, s.value, chain);
    EXPECT_EQ(chain, s.chain);
  }
  // The engine's chain: type first, then the extended code, then the manager's code.
  chain.clear();
  zevozo::AddErrorCodeToChain("G", -40, chain);
  zevozo::AddErrorCodeToChain("PS", 0, chain);
  zevozo::AddErrorCodeToChain("P", -210, chain);
  EXPECT_EQ(chain, "P:-210,PS:0,G:-40");
}

class CryptUtilsMakerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CryptUtils::resetSettings();
    unsetenv("ZADARIZIZO_CODESIGN_MAKER_NAMES");
  }
};

TEST_F(CryptUtilsMakerTest, OnlyTheSignerIsComparedWithTheMakerNames) {
  CryptUtilsSettings s;
  s.makerNames = {"Testbed Signing Co.", "Zaruz Systems, Inc."};
  CryptUtils::setSettings(s);
  // Names are stored in the form used for comparing, lower-cased and without commas and full
  // stops: "Zaruz Systems, Inc." becomes "zaruz systems inc".
  EXPECT_EQ(CryptUtils::settings().makerNames,
            (std::vector<std::string>{"testbed signing co", "zaruz systems inc"}));

  struct Case {
    const char* chain;
    bool maker;
  } cases[] = {
      {"Testbed Signing Co{|}Testbed Code Signing CA{|}Testbed Root CA", true},
      {"TESTBED, Signing. CO.{|}Testbed Root CA", true},
      {"testbed signing co", true},
      {"Zaruz Systems, Inc.{|}Some CA", true},
      {"Testbed Other Software Ltd{|}Testbed Signing Co{|}Testbed Root CA", false},
      {"Testbed Other Software Ltd{|}Zaruz Systems Inc Code Signing CA", false},
      {"Testbed Signing Co Impostor{|}Testbed Root CA", false},
      {"Not Testbed Signing Co", false},
      {"{|}Testbed Signing Co", false},
      {"", false},
  };
  // The text before the first "{|}" must equal a maker name as a whole. "Testbed Signing Co
  // Impostor" fails although it starts with one, and "{|}Testbed Signing Co" fails because its
  // first name is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    EXPECT_EQ(CryptUtils::isZaruzSigningAuthority(c.chain), c.maker);
  }
}

TEST_F(CryptUtilsMakerTest, DefaultSettings) {
  CryptUtilsSettings d = CryptUtils::defaultSettings();
  EXPECT_EQ(d.makerNames.size(), 3u);
  EXPECT_TRUE(d.anchorsFile.empty());
  EXPECT_FALSE(d.checkSignature);
  EXPECT_FALSE(CryptUtils::isZaruzSigningAuthority("Testbed Signing Co"));

  setenv("ZADARIZIZO_CODESIGN_MAKER_NAMES", "Testbed Signing Co.|Other, Inc||", 1);
  // The variable is split at "|" and empty parts are dropped, so "Other, Inc||" yields one name.
  // It takes effect without a reset, since no settings have been set explicitly.
  d = CryptUtils::settings();
  EXPECT_EQ(d.makerNames, (std::vector<std::string>{"testbed signing co", "other inc"}));
  EXPECT_TRUE(CryptUtils::isZaruzSigningAuthority("Testbed Signing Co{|}Testbed Root CA"));

  // Explicit settings win over the variable, which is still set: an empty name list matches no
  // signer until resetSettings() brings the environment's names back.
  CryptUtils::setSettings(CryptUtilsSettings{});
  EXPECT_FALSE(CryptUtils::isZaruzSigningAuthority("Testbed Signing Co"));
  CryptUtils::resetSettings();
  EXPECT_TRUE(CryptUtils::isZaruzSigningAuthority("Testbed Signing Co"));
}

}  // namespace
