// Reading the application information file of an offline layout.

#include "app/RuvApplication.h"

#include <gtest/gtest.h>

#include "platform/tests/support/TempRoot.h"

namespace {

TEST(RuvApplicationTest, ReadsVersionAndPlatform) {
  zztest::TempRoot root(false);
  struct {
    const char* name;
    const char* xml;
    bool ok;
    const char* version;
    const char* platform;
  } cases[] = {
      {"both", "<application><version>6.1.0.587</version><platform>osx10</platform>"
               "<name>x</name></application>", true, "6.1.0.587", "osx10"},
      {"empty values", "<application><version/><platform></platform></application>", true, "", ""},
      {"no platform", "<application><version>1</version></application>", false, "old", "old"},
      {"other root", "<app><version>1</version><platform>p</platform></app>", false, "old", "old"},
      {"not xml", "<application><version>", false, "old", "old"},
  };
  for (const auto& c : cases) {
    zzapp::RuvApplicationInfo info;
    info.applicationVersion = "old";
    info.applicationPlatform = "old";
    std::string path = root.write("ApplicationInfo.xml", c.xml);
    EXPECT_EQ(zzapp::RuvApplication::parseApplicationInfoXMLFromPath(info, path), c.ok) << c.name;
    EXPECT_EQ(info.applicationVersion, c.version) << c.name;
    EXPECT_EQ(info.applicationPlatform, c.platform) << c.name;
  }
  zzapp::RuvApplicationInfo info;
  EXPECT_FALSE(zzapp::RuvApplication::parseApplicationInfoXMLFromPath(info, root / "missing.xml"));
}

}  // namespace
