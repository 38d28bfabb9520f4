// The stand-in product-install library as a file, never loaded: its version,
// its signature and its exported symbols.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/CryptUtils.h"
#include "core/DynamicLibraryVersion.h"
#include "platform/ToolRunner.h"
#include "testbed/OfflineLayout.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/TestFiles.h"

namespace {

using zztestbed::OfflineLayout;

using zztestbed::readFile;

TEST(StandInRezFileTest, VersionIsReadFromTheInfoPlistSection) {
  zevozo::VersionParts v;
  ASSERT_TRUE(zevozo::DynamicLibraryVersion::getDynamicLibraryVersion(
      OfflineLayout::StandInLibraryPath(), v, nullptr));
  EXPECT_EQ(v.part1, 5);
  EXPECT_EQ(v.part2, 2);
  EXPECT_EQ(v.part3, 1);
  EXPECT_EQ(v.part4, 7);
}

// Runs the same check on the built library and on a copy with one bit changed. The signature file
// is copied unaltered, so the changed bit alone must make the second check fail. The settings
// supply the test root and maker name and are reset at the end for later tests.
TEST(StandInRezFileTest, SignatureVerifiesUntilOneByteChanges) {
  zztestbed::TempFolder t;
  zevozo::CryptUtilsSettings s;
  s.anchorsFile = zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem";
  s.makerNames = {"Testbed Signing Co"};
  zevozo::CryptUtils::setSettings(s);

  const std::string built = OfflineLayout::StandInLibraryPath();
  std::string chain;
  EXPECT_FALSE(zevozo::CryptUtils::isCodeSignVerificationFailed(built, chain));
  // The chain's parts are separated by "{|}", and the signer's name comes first.
  EXPECT_EQ(chain.substr(0, chain.find("{|}")), "Testbed Signing Co");
  EXPECT_TRUE(zevozo::CryptUtils::isZaruzSigningAuthority(chain));

  std::string bytes = readFile(built);
  ASSERT_GT(bytes.size(), 4096u);
  // XOR with 1 changes the byte whatever its value, and the file keeps its size.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  ASSERT_TRUE(t.write("ZaruzREZ.dylib", bytes, 0755));
  ASSERT_TRUE(t.write("ZaruzREZ.dylib.sig", readFile(built + ".sig")));
  EXPECT_TRUE(zevozo::CryptUtils::isCodeSignVerificationFailed(t.at("ZaruzREZ.dylib"), chain));
  // chain still held the first call's result, so a failed check must clear it.
  EXPECT_EQ(chain, "");
  zevozo::CryptUtils::resetSettings();
}

TEST(StandInRezFileTest, ExportsExactlyTheEntryPointsOfTheHeader) {
  zzplatform::ToolResult r;
  // RunTool's result tells whether nm could be run; nm's own success is the exit status checked
  // next.
  ASSERT_EQ(zzplatform::RunTool({ZZ_NM, "--dynamic", "--defined-only", "--format=posix",
                                 OfflineLayout::StandInLibraryPath()},
                                &r),
            zzplatform::kToolRunOk);
  ASSERT_EQ(r.exitStatus, 0) << r.errors;
  std::set<std::string> names;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // In the posix format a line starts with the symbol's name and a space. A version suffix after
    // '@' is cut off too, so "name@@V1 T" gives "name".
    std::string name = line.substr(0, line.find(' '));
    name = name.substr(0, name.find('@'));
    if (!name.empty()) names.insert(name);
  }
  // Comparing whole sets makes an extra export fail just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"rez_createLibraryRef", "rez_getInstalledPackagesInfo",
                                          "rez_freeLibraryRef", "rez_startWorkflow",
                                          "rez_startWorkflowWithData", "rez_getInstallStatus",
                                          "rez_freeString"}));
}

}  // namespace
