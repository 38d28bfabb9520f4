#include "platform/RootPrefix.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(RootPrefixTest, MapsInstallerPathsUnderTheRoot) {
  setenv("ZADARIZIZO_ROOT", "/tmp/zzroot/", 1);
  EXPECT_EQ(zzplatform::RootPrefix(), "/tmp/zzroot");
  EXPECT_EQ(zzplatform::UnderRoot("/Applications/A.app"), "/tmp/zzroot/Applications/A.app");
  EXPECT_EQ(zzplatform::UnderRoot("/tmp/zzroot/Volumes/x"), "/tmp/zzroot/Volumes/x");
  EXPECT_EQ(zzplatform::UnderRoot("/tmp/zzrootish"), "/tmp/zzroot/tmp/zzrootish");
  EXPECT_EQ(zzplatform::UnderRoot("relative/p"), "relative/p");
  EXPECT_EQ(zzplatform::StripRoot("/tmp/zzroot/Library/Logs"), "/Library/Logs");
  EXPECT_EQ(zzplatform::StripRoot("/tmp/zzroot"), "/");
  EXPECT_EQ(zzplatform::StripRoot("/elsewhere"), "/elsewhere");
  setenv("ZADARIZIZO_ROOT", "/", 1);
  EXPECT_EQ(zzplatform::UnderRoot("/Applications"), "/Applications");
  unsetenv("ZADARIZIZO_ROOT");
  EXPECT_EQ(zzplatform::RootPrefix(), "");
}

}  // namespace
