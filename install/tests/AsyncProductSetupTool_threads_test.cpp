// The offline layout's products installed by the real stand-in setup tool:
// its command line, its exit status, and that only a checked copy signed by
// the maker is ever started.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/support/CodeSignFixture.h"
#include "core/tests/support/LogCapture.h"
#include "install/AsyncProductInstallManager.h"
#include "testbed/OfflineLayout.h"
#include "testbed/TestFiles.h"

namespace zzinstall {
namespace {

namespace fs = std::filesystem;
using zztestbed::OfflineLayout;
using zztestbed::OfflineLayoutProduct;

// Three products cover three outcomes: Alpha's tool exits with 0, Beta's with 5, and Gamma is
// listed in products.xml but has no Driver.xml. The tests differ only in which setup tool, if any,
// they place in the private root before calling installAll().
class SetupToolTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    CodeSignFixture::SetUp();
    // Leaves a tmp folder in the private root, where starts() looks for the marker.
    ASSERT_TRUE(t.write("tmp/.keep", ""));
    products = t.at("layout/products");
    std::vector<OfflineLayoutProduct> list = {{"Alpha", 0, false}, {"Beta", 5, false},
                                              {"Gamma", 0, true}};
    for (const OfflineLayoutProduct& p : list) {
      // Gamma still goes into products.xml below, so the manager parses an entry whose path does
      // not exist.
      if (p.withoutDriver) continue;
      ASSERT_TRUE(
          t.write("layout/products/" + p.name + "/Driver.xml", OfflineLayout::DriverXml(p)));
    }
    ASSERT_TRUE(t.write("layout/products/products.xml", OfflineLayout::ProductsXml(list)));
  }

  // Each call builds a new manager and parses again. The count of 3 is of entries, Gamma included,
  // not of drivers on disk. EXPECT is used because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  bool installAll() {
    AsyncProductInstallManager manager({});
    manager.setProductsPath(products);
    EXPECT_EQ(manager.parseProductsXml(), 3);
    return manager.installAll();
  }
  std::vector<std::string> starts() const {
    return zztestbed::wholeLines(zztestbed::readFile(t.at("tmp/zz-setup-launched.marker")));
  }
  std::string tool() const { return OfflineLayout::SetupToolFolder(t.path()) + "/Setup"; }
  // True when the folder was never made as well as when it was emptied, so it also holds for runs
  // that end before a copy is taken.
  bool privateCopiesGone() const {
    const std::string folder = t.at("Library/Application Support/Zaruz/AsyncProducts");
    return !fs::exists(folder) || fs::is_empty(folder);
  }

  zevozo::testing::LogCapture log;
  std::string products;
};

// One failing entry does not stop the others: Alpha and Beta are both started, in list order, yet
// the overall result is false.
TEST_F(SetupToolTest, RunsTheToolOncePerDriverAndCountsItsExitStatus) {
  std::string error;
  ASSERT_TRUE(OfflineLayout::InstallStandInSetupTool(t.path(), &error)) << error;
  EXPECT_FALSE(installAll());
  const std::string uid = "uid=" + std::to_string(getuid());
  EXPECT_EQ(starts(),
            (std::vector<std::string>{
                uid + " --install=1 --driverXML=" + products + "/Alpha/Driver.xml",
                uid + " --install=1 --driverXML=" + products + "/Beta/Driver.xml"}));
  EXPECT_TRUE(log.contains("Successfully installed async product from " + products +
                           "/Alpha/Driver.xml"));
  EXPECT_TRUE(log.contains("Error occured while trying to install async product from " +
                           products + "/Beta/Driver.xml with return code : 5 and error code : 0"));
  EXPECT_TRUE(log.contains("Found async product entry " + products +
                           "/Gamma/Driver.xml but path doesn't exist"));
  EXPECT_TRUE(privateCopiesGone());
}

TEST_F(SetupToolTest, AToolThatDoesNotVerifyIsNeverStarted) {
  struct Case {
    const char* name;
    bool sign;
    zztestbed::SigningIdentity identity;
  };
  const Case cases[] = {
      {"unsigned", false, {}},
      {"another company's", true, zztestbed::OtherCompanySigningIdentity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(tool()).parent_path());
    fs::copy_file(OfflineLayout::StandInSetupToolPath(), tool(),
                  fs::copy_options::overwrite_existing);
    // The copy above replaces only the tool itself, so a signature file beside it has to be
    // removed separately. Removing a file that is not there is no error.
    fs::remove(tool() + ".sig");
    if (c.sign) {
      std::string error;
      ASSERT_TRUE(zztestbed::SignCode(tool(), c.identity, &error)) << error;
    }
    EXPECT_FALSE(installAll());
    EXPECT_EQ(starts(), std::vector<std::string>{});
    EXPECT_TRUE(log.contains("The setup tool " + tool() + " is not verified"));
    EXPECT_TRUE(privateCopiesGone());
  }
}

// No tool is put in the private root, so even Alpha, which would otherwise exit with 0, is logged
// as failed.
TEST_F(SetupToolTest, AMissingToolFailsEveryEntry) {
  EXPECT_FALSE(installAll());
  EXPECT_EQ(starts(), std::vector<std::string>{});
  EXPECT_TRUE(log.contains("Error occured while trying to install async product from " +
                           products + "/Alpha/Driver.xml"));
}

}  // namespace
}  // namespace zzinstall
