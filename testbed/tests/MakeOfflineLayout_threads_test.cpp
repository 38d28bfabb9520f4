// The zz-make-layout program builds the layout and its image from the command line.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/EmbeddedProductDetails.h"
#include "core/Base64.h"
#include "platform/ToolRunner.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/TestFiles.h"

namespace {

using zztestbed::readFile;

// Runs zz-make-layout once with a full set of options, checks that the option values arrive in the
// layout folder and in the product details embedded in the image, then checks the exit statuses of
// wrong calls. The first run's layout folder must stay in place, since the last call relies on it.
TEST(MakeOfflineLayoutTest, BuildsLayoutAndImageFromItsOptions) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("Install.app/Contents/MacOS/Install", "program", 0755));
  ASSERT_TRUE(t.write("scenario.json", R"({"result": 42})"));
  const std::string tool = zztestbed::BinaryDir() + "/testbed/zz-make-layout";

  zzplatform::ToolResult r;
  ASSERT_EQ(zzplatform::RunTool({tool, "--installer", t.at("Install.app"), "--scenario",
                                 t.at("scenario.json"), "--prodcode", "ZODU", "--app-version",
                                 "4.2.0", "--platform", "osx10", t.at("layout"), t.at("m.dmg")},
                                &r),
            zzplatform::kToolRunOk);
  ASSERT_EQ(r.exitStatus, 0) << r.errors;
  EXPECT_EQ(readFile(t.at("layout/resources/ZaruzREZ.scenario.json")), R"({"result": 42})");
  EXPECT_NE(readFile(t.at("layout/packages/ApplicationInfo.xml")).find("<version>4.2.0</version>"),
            std::string::npos);

  std::string base64;
  ASSERT_TRUE(zzapp::readProductDetailsFromImage(t.at("m.dmg"), base64));
  std::vector<unsigned char> bytes;
  size_t length = 0;
  ASSERT_TRUE(zevozo::utilDecodeBase64Data(base64.c_str(), static_cast<int32_t>(base64.size()),
                                           &bytes, &length, nullptr));
  // Only the first length bytes of the buffer are taken. The expected text joins the values of
  // --prodcode and --app-version.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(length)),
            R"({"prodcode":"ZODU","version":"4.2.0"})");

  // Command line errors end in status 2: no installer, no output folder, an unknown option, an
  // option without its value.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {tool, t.at("layout2")},
           {tool, "--installer", t.at("Install.app")},
           {tool, "--installer", t.at("Install.app"), "--bogus", t.at("layout2")},
           {tool, "--installer"}}) {
    ASSERT_EQ(zzplatform::RunTool(args, &r), zzplatform::kToolRunOk);
    EXPECT_EQ(r.exitStatus, 2) << args.back();
  }
  // The arguments are well formed here, but the first run has already filled the folder, so the
  // build itself fails with 1 instead of 2.
  ASSERT_EQ(zzplatform::RunTool({tool, "--installer", t.at("Install.app"), t.at("layout")}, &r),
            zzplatform::kToolRunOk);
  EXPECT_EQ(r.exitStatus, 1) << "the layout folder is in use";
}

}  // namespace
