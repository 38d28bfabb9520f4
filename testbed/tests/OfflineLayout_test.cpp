// The offline layout builder: the folder it makes and the disk image it packs,
// read back the way the installer reads them.

#include "testbed/OfflineLayout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/ConfigXml.h"
#include "app/config/EmbeddedProductDetails.h"
#include "app/RuvApplication.h"
#include "core/Base64.h"
#include "platform/CodeSignature.h"
#include "platform/HdiutilCommand.h"
#include "testbed/TempFolder.h"
#include "testbed/TestPaths.h"
#include "testbed/TestFiles.h"

namespace {

using zztestbed::OfflineLayout;
using zztestbed::OfflineLayoutOptions;
namespace fs = std::filesystem;

using zztestbed::readFile;

// The product details embedded in an image, decoded.
std::string embeddedDetails(const std::string& image) {
  std::string base64;
  // A failed read and an empty result give the same marker. Neither marker is JSON, so a
  // comparison with expected details fails and shows which step went wrong.
  if (!zzapp::readProductDetailsFromImage(image, base64) || base64.empty()) return "<none>";
  std::vector<unsigned char> bytes;
  size_t length = 0;
  if (!zevozo::utilDecodeBase64Data(base64.c_str(), static_cast<int32_t>(base64.size()), &bytes,
                                    &length, nullptr))
    return "<undecodable>";
  // The decoder reports the data's size in length, and only that many bytes of the buffer are
  // used.
  return std::string(bytes.begin(), bytes.begin() + static_cast<long>(length));
}

// Gives each test a fresh folder with a minimal installer bundle: a property list, an executable
// program and a relative link to it. SetUp fills in only installerBundle, so each test changes
// just the options it is about and leaves the rest at their defaults.
class OfflineLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.write("in/Install.app/Contents/Info.plist", "<plist/>"));
    ASSERT_TRUE(t.write("in/Install.app/Contents/MacOS/Install", "program", 0755));
    ASSERT_EQ(::symlink("MacOS/Install", t.at("in/Install.app/Contents/Install").c_str()), 0);
    options.installerBundle = t.at("in/Install.app");
  }
  zztestbed::TempFolder t;
  OfflineLayoutOptions options;
};

TEST_F(OfflineLayoutTest, BuildsTheLayoutTheInstallerRecognises) {
  options.scenarioJson = R"({"failAt": 1})";
  options.applicationVersion = "4.1.2";
  options.applicationPlatform = "macarm64";
  options.signInstaller = true;
  std::string error;
  ASSERT_TRUE(OfflineLayout::build(options, t.at("layout"), &error)) << error;

  const std::string l = t.at("layout");
  EXPECT_EQ(readFile(l + "/Install.app/Contents/MacOS/Install"), "program");
  // The program was written with mode 0755, and the copy must still be executable.
  EXPECT_EQ(::access((l + "/Install.app/Contents/MacOS/Install").c_str(), X_OK), 0);
  // The link must be copied as a link with its relative target, not replaced by the file it points
  // to.
  EXPECT_EQ(fs::read_symlink(l + "/Install.app/Contents/Install"), "MacOS/Install");
  zzplatform::CodeSignReport report;
  EXPECT_EQ(zzplatform::CheckCodeSignature(
                l + "/Install.app", zztestbed::BinaryDir() + "/testbed/ca/root-ca.pem", &report),
            zzplatform::kCodeSignValid)
      << report.reason;
  // Signing adds _CodeSignature to a bundle; finding none in the input shows that the caller's
  // bundle was left alone.
  EXPECT_FALSE(fs::exists(t.at("in/Install.app/Contents/_CodeSignature"))) << "the copy is signed";
  EXPECT_EQ(readFile(l + "/resources/ZaruzREZ.dylib"),
            readFile(OfflineLayout::StandInLibraryPath()));
  // The signature file next to the library has to travel with it under the library's new name.
  EXPECT_EQ(readFile(l + "/resources/ZaruzREZ.dylib.sig"),
            readFile(OfflineLayout::StandInLibraryPath() + ".sig"));
  EXPECT_EQ(readFile(l + "/resources/ZaruzREZ.scenario.json"), R"({"failAt": 1})");
  // The products folder must exist even though nothing is put in it.
  EXPECT_TRUE(fs::is_directory(l + "/products"));
  EXPECT_TRUE(fs::is_empty(l + "/products"));

  zzapp::RuvApplicationInfo info;
  // Reading the file with the application's own parser checks its format as well as the two
  // values.
  ASSERT_TRUE(zzapp::RuvApplication::parseApplicationInfoXMLFromPath(
      info, l + "/packages/ApplicationInfo.xml"));
  EXPECT_EQ(info.applicationVersion, "4.1.2");
  EXPECT_EQ(info.applicationPlatform, "macarm64");
}

TEST_F(OfflineLayoutTest, AnOnlineLayoutIsTheInstallerAlone) {
  options.online = true;
  options.library = t.at("no-such-library");  // never needed
  std::string error;
  ASSERT_TRUE(OfflineLayout::build(options, t.at("online"), &error)) << error;
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(t.at("online"))) {
    entries.push_back(e.path().filename().string());
  }
  // Comparing the whole listing shows that resources, packages and products are all absent, not
  // just that the installer is there.
  EXPECT_EQ(entries, std::vector<std::string>{"Install.app"});
  EXPECT_EQ(readFile(t.at("online/Install.app/Contents/MacOS/Install")), "program");
}

TEST_F(OfflineLayoutTest, ImageCarriesProductDetailsForADesktopApplicationOnlyRun) {
  struct Case {
    const char* name;
    std::string details;  // "" for the default
    const char* prodCode;
  } cases[] = {
      {"default", "", "ZIZU"},
      {"ZODU", OfflineLayout::DesktopAppProductDetails("zodu", "4.9.0"), "ZODU"},
      {"ignoreProductInstall",
       R"({"prodcode": "DDDD", "contextParams": {"ignoreProductInstall": "true"}})", "DDDD"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options.productDetailsJson = c.details;
    // Each row needs a new folder, because the builder refuses one that is not empty. The counter
    // goes up only in the next statement, so folder and image share a number: layout0 with
    // image0.dmg, then layout1 with image1.dmg.
    const std::string folder = t.at("layout" + std::to_string(n));
    const std::string image = t.at("image" + std::to_string(n++) + ".dmg");
    std::string error;
    ASSERT_TRUE(OfflineLayout::buildImage(options, folder, image, &error)) << error;

    const std::string json = embeddedDetails(image);
    if (c.details.empty()) {
      EXPECT_EQ(json, OfflineLayout::DesktopAppProductDetails(
                          "ZIZU", OfflineLayout::StandInDesktopAppVersion()));
    } else {
      EXPECT_EQ(json, c.details);
    }
    zzapp::ConfigXml config;
    ASSERT_TRUE(config.initWithEmbeddedJson(json));
    // The second row passes "zodu" in lower case, yet the code read back is "ZODU".
    EXPECT_EQ(config.getProdCode(), c.prodCode);
    // The DDDD row must count as a desktop application run too; it is the row that sets
    // ignoreProductInstall in its contextParams.
    EXPECT_TRUE(config.isDesktopAppProduct());
  }
}

TEST_F(OfflineLayoutTest, ImageAttachesAsTheLayoutUnderItsVolumeName) {
  // The spaces in the name check that it reaches the mount folder whole.
  options.volumeName = "Zadarizizo Test Media";
  std::string error;
  ASSERT_TRUE(OfflineLayout::buildImage(options, t.at("layout"), t.at("media.dmg"), &error))
      << error;
  ASSERT_EQ(::mkdir(t.at("root").c_str(), 0755), 0);
  // Puts the volume below the test's own folder, at root/Volumes, instead of the machine's
  // /Volumes.
  setenv("ZADARIZIZO_ROOT", t.at("root").c_str(), 1);
  std::string out, err;
  ASSERT_EQ(zzplatform::RunHdiutilCommand({"attach", t.at("media.dmg"), "-quiet"}, &out, &err), 0)
      << err;
  const std::string volume = t.at("root/Volumes/Zadarizizo Test Media");
  EXPECT_EQ(readFile(volume + "/resources/ZaruzREZ.dylib"),
            readFile(OfflineLayout::StandInLibraryPath()));
  EXPECT_TRUE(fs::is_regular_file(volume + "/packages/ApplicationInfo.xml"));
  EXPECT_TRUE(fs::is_directory(volume + "/products"));
  EXPECT_EQ(::access((volume + "/Install.app/Contents/MacOS/Install").c_str(), X_OK), 0);
  // Detaching comes before the variable is cleared, because the volume's path lies below that
  // root.
  EXPECT_EQ(zzplatform::RunHdiutilCommand({"detach", volume, "-quiet"}, &out, &err), 0) << err;
  unsetenv("ZADARIZIZO_ROOT");
}

TEST_F(OfflineLayoutTest, RefusesWhatWouldGiveABrokenLayout) {
  std::string error;
  // A single file is enough to make the target folder count as in use.
  ASSERT_TRUE(t.write("busy/file", "x"));
  EXPECT_FALSE(OfflineLayout::build(options, t.at("busy"), &error));
  EXPECT_NE(error.find("not empty"), std::string::npos);

  ASSERT_TRUE(t.write("in/Installer/Contents/MacOS/Install", "program", 0755));
  // Works on a copy of the options, so each refusal has exactly one cause.
  OfflineLayoutOptions notABundle = options;
  // This folder holds the same program path as the good bundle; what the error asks for is the
  // .app ending.
  notABundle.installerBundle = t.at("in/Installer");
  EXPECT_FALSE(OfflineLayout::build(notABundle, t.at("a"), &error));
  EXPECT_NE(error.find(".app"), std::string::npos);

  OfflineLayoutOptions noLibrary = options;
  noLibrary.library = t.at("missing.dylib");
  // An offline layout needs its library, whereas the online one above builds with a path that does
  // not exist.
  EXPECT_FALSE(OfflineLayout::build(noLibrary, t.at("b"), &error));
  EXPECT_NE(error.find("no library"), std::string::npos);
}

}  // namespace
