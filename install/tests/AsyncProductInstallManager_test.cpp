// Asynchronous products: the version that brings them, the offline layout's
// products.xml, the progress of its setup runs, the driver paths a layout may
// name, and the desktop service's deployment events.

#include "install/AsyncProductInstallManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "testbed/TempFolder.h"

namespace zzinstall {
namespace {

using Strings = std::vector<std::string>;

// Writes one Product per driver, in the given order. The paths go in unescaped, so they must hold
// no XML special characters.
std::string ProductsXml(const Strings& drivers) {
  std::string xml = "<?xml version=\"1.0\"?><Products>";
  for (const std::string& d : drivers)
    xml += "<Product><Name>P</Name><DriverXmlPath>" + d + "</DriverXmlPath></Product>";
  return xml + "</Products>";
}

// Both a major and a minor number are needed: "5" alone, an empty string and "x.y" are refused. A
// third part, as in "5.9.3", is accepted.
TEST(AsyncInstallVersions, FromFivePointOneOn) {
  // The rule as written ("first at least 5, second above 0") would refuse 6.0
  // and 7.0, which a desktop application from 5.1 on supports all the same.
  const std::pair<const char*, bool> cases[] = {
      {"5.1", true},  {"5.9.3", true}, {"6.2", true},  {"6.0", true},  {"7.0.1", true},
      {"5.0", false}, {"4.9", false},  {"5", false},   {"", false},    {"x.y", false},
  };
  for (const auto& [version, supported] : cases) {
    EXPECT_EQ(AsyncProductInstallManager::versionSupportsAsyncInstall(version), supported)
        << version;
  }
}

// An empty result means refused. A missing file inside the folder is still accepted, because
// installAll() is where existence is checked.
TEST(AsyncInstallDriverPaths, StayInsideTheProductsFolder) {
  zztestbed::TempFolder t;
  ASSERT_TRUE(t.write("products/A/driver.xml", "<Driver/>"));
  ASSERT_TRUE(t.write("outside.xml", "<Driver/>"));
  // These two entries contain no ".." and look harmless as text; only resolving the links shows
  // that they lead outside. One links the file itself, the other a folder on the way to it.
  ASSERT_EQ(symlink(t.at("outside.xml").c_str(), t.at("products/link.xml").c_str()), 0);
  ASSERT_EQ(symlink(t.path().c_str(), t.at("products/up").c_str()), 0);
  const std::string products = t.at("products");
  const std::pair<std::string, bool> cases[] = {
      {"A/driver.xml", true},       {"A/missing.xml", true},  {"./A/driver.xml", true},
      {"../outside.xml", false},    {"A/../../outside.xml", false},
      {t.at("outside.xml"), false}, {"link.xml", false},      {"up/outside.xml", false},
      {"", false},
  };
  for (const auto& [entry, inside] : cases) {
    const std::string driver = AsyncProductInstallManager::driverPathInside(products, entry);
    EXPECT_EQ(!driver.empty(), inside) << entry;
    if (inside) {
      // The entry is appended as written, so "./A/driver.xml" keeps its "./" in the result.
      EXPECT_EQ(driver, products + "/" + entry);
    }
  }
}

class AsyncInstallTest : public zzapp::testing::WorkflowManagerFixture {
 protected:
  // Every call builds a new manager and destroys the one before, so a reference from an earlier
  // make() must not be used after it.
  AsyncProductInstallManager& make() {
    AsyncProductInstallManager::Options options;
    options.workflow = [this] { return &manager(); };
    options.ruvVersion = [this] { return version; };
    // Points to a path that does not exist in the temporary folder, so no real setup tool can be
    // started from these tests.
    options.setupTool = t.at("no-such-tool/Setup");
    options.privateFolder = t.at("private");
    async = std::make_unique<AsyncProductInstallManager>(std::move(options));
    return *async;
  }
  // Keeps the order in which the values were sent. std::stoi throws on text that is not a number,
  // which fails the test.
  std::vector<int> asyncProgress() const {
    std::vector<int> out;
    for (const auto& [name, data] : context.mediator.viewCommands())
      if (name == "updateAsyncProgress") out.push_back(std::stoi(data));
    return out;
  }

  zztestbed::TempFolder t;
  std::string version = "5.1";
  // Declared after the folder and the version, so it is destroyed before them.
  std::unique_ptr<AsyncProductInstallManager> async;
};

// The version stays at the supported 5.1 throughout, so the mode alone decides. kInstallModeOemEsd
// is a different mode and does not refuse.
TEST_F(AsyncInstallTest, TheOfflineLayoutModeAlwaysRefuses) {
  EXPECT_TRUE(make().isAsyncInstallSupported());
  context.mode = zzapp::kInstallModeEsd;
  EXPECT_FALSE(make().isAsyncInstallSupported());
  context.mode = zzapp::kInstallModeOemEsd;
  EXPECT_TRUE(make().isAsyncInstallSupported());
}

TEST_F(AsyncInstallTest, ProductsXmlGivesTheDriversInOrder) {
  AsyncProductInstallManager& a = make();
  EXPECT_EQ(a.parseProductsXml(), 0);  // no products folder
  a.setProductsPath(t.at("products"));
  EXPECT_EQ(a.parseProductsXml(), 0);
  EXPECT_EQ(logCount("Couldn't find any product.xml at " + t.at("products/products.xml")), 1);
  // Well-formed XML, but its product names no driver. It logs the same "Invalid product.xml" line
  // as the unclosed document below, which makes the count 2.
  ASSERT_TRUE(t.write("products/products.xml", "<Products><Product/></Products>"));
  EXPECT_EQ(a.parseProductsXml(), 0);
  ASSERT_TRUE(t.write("products/products.xml", "<Products>"));
  EXPECT_EQ(a.parseProductsXml(), 0);
  EXPECT_EQ(logCount("Invalid product.xml at " + t.at("products/products.xml")), 2);
  ASSERT_TRUE(t.write("products/products.xml", ProductsXml({"b/d.xml", "a/d.xml", "c/d.xml"})));
  EXPECT_EQ(a.parseProductsXml(), 3);
  EXPECT_EQ(a.parseProductsXml(), 3);  // read again, not added twice
  // The order of the file is kept, not sorted: b, a, c.
  EXPECT_EQ(a.driverXmlPaths(), (Strings{"b/d.xml", "a/d.xml", "c/d.xml"}));
}

TEST_F(AsyncInstallTest, EachEntryGetsTwoProgressStepsAndMissingDriversFail) {
  AsyncProductInstallManager& a = make();
  a.setProductsPath(t.at("products"));
  ASSERT_TRUE(t.write("products/products.xml", ProductsXml({"1.xml", "2.xml", "../3.xml"})));
  // The entry leading outside is counted here all the same; it is turned away later, by
  // installAll().
  ASSERT_EQ(a.parseProductsXml(), 3);
  EXPECT_FALSE(a.installAll());
  // The second step of entry i of n fits 100 * i / n in whole numbers, and the first is one less:
  // with three entries 33, 66 and 100, preceded by 32, 65 and 99. A failed entry sends its two
  // steps too and does not stop the ones after it.
  EXPECT_EQ(asyncProgress(), (std::vector<int>{32, 33, 65, 66, 99, 100}));
  EXPECT_EQ(logCount("Found async product entry " + t.at("products/1.xml") +
                     " but path doesn't exist"),
            1);
  EXPECT_EQ(logCount("Found async product entry ../3.xml outside the products folder"), 1);
}

TEST_F(AsyncInstallTest, ASilentRunThatNeverCountedTheProductsStillInstallsThem) {
  AsyncProductInstallManager& a = make();
  a.setProductsPath(t.at("products"));
  ASSERT_TRUE(t.write("products/products.xml", ProductsXml({"1.xml", "2.xml"})));
  // parseProductsXml() was not called before, so the two pairs of steps show that installAll()
  // reads the file itself. The result is false only because neither driver file exists.
  EXPECT_FALSE(a.installAll());
  EXPECT_EQ(asyncProgress(), (std::vector<int>{49, 50, 99, 100}));
}

TEST_F(AsyncInstallTest, WithoutEntriesNothingIsSent) {
  // An empty list counts as success.
  EXPECT_TRUE(make().installAll());
  EXPECT_EQ(asyncProgress(), std::vector<int>{});
}

// Progress 100, End and Error all move the state on to INSTALL_PRODUCT, so a failed asynchronous
// product does not hold up the workflow. Other products, unreadable messages and the Paused type
// change nothing.
TEST_F(AsyncInstallTest, DeploymentEventsByCase) {
  struct Case {
    const char* name;
    std::string xml;
    bool waitingForUser;
    int32_t stateAfter;
    // What the view is sent. A reported 0 is shown as 10, and 100 sends no value because it ends
    // the state instead.
    std::vector<int> progress;
    // A handled event resets the timer once, even when an open error keeps its progress from the
    // view.
    int timerResets;
  };
  auto event = [](const std::string& code, const std::string& type, const std::string& extra) {
    return "<message><productCode>" + code + "</productCode><eventType>" + type +
           "</eventType>" + extra + "</message>";
  };
  const Case cases[] = {
      {"start", event("ASYNC", "Start", ""), false, zzapp::INSTALLING_ASYNC_PRODUCT, {}, 1},
      {"progress 0", event("ASYNC", "Progress", "<progress>0</progress>"), false,
       zzapp::INSTALLING_ASYNC_PRODUCT, {10}, 1},
      {"progress 99", event("ASYNC", "Progress", "<progress>99</progress>"), false,
       zzapp::INSTALLING_ASYNC_PRODUCT, {99}, 1},
      {"progress while an error is open", event("ASYNC", "Progress", "<progress>50</progress>"),
       true, zzapp::INSTALLING_ASYNC_PRODUCT, {}, 1},
      {"progress 100", event("ASYNC", "Progress", "<progress>100</progress>"), false,
       zzapp::INSTALL_PRODUCT, {}, 1},
      {"end", event("ASYNC", "End", ""), false, zzapp::INSTALL_PRODUCT, {}, 1},
      {"error", event("ASYNC", "Error", ""), false, zzapp::INSTALL_PRODUCT, {}, 1},
      {"paused", event("ASYNC", "Paused", ""), false, zzapp::INSTALLING_ASYNC_PRODUCT, {}, 0},
      {"another product", event("PRODX", "End", ""), false, zzapp::INSTALLING_ASYNC_PRODUCT, {},
       0},
      {"not XML", "<message>", false, zzapp::INSTALLING_ASYNC_PRODUCT, {}, 0},
      {"empty", "", false, zzapp::INSTALLING_ASYNC_PRODUCT, {}, 0},
  };
  AsyncProductInstallManager& a = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.mediator.clear();
    context.zor.calls.clear();
    context.productInstall.waitingForUser = c.waitingForUser;
    // Earlier rows may have left INSTALL_PRODUCT behind, and events are only acted on in the
    // asynchronous state, so it is restored before each event.
    manager().setState(zzapp::INSTALLING_ASYNC_PRODUCT);
    a.handleProductDeploymentEvent(c.xml);
    EXPECT_EQ(manager().state(), c.stateAfter);
    EXPECT_EQ(asyncProgress(), c.progress);
    EXPECT_EQ(context.zor.calls.count("resetZUDTimer"), c.timerResets);
  }
}

// An End event would normally move the state to INSTALL_PRODUCT. Arriving late, it must neither
// disturb the product now being installed nor reset the timer; it leaves just a log line.
TEST_F(AsyncInstallTest, EventsAfterTheAsyncStateAreDropped) {
  AsyncProductInstallManager& a = make();
  manager().setState(zzapp::INSTALLING_PRODUCT);
  a.handleProductDeploymentEvent(
      "<message><productCode>ASYNC</productCode><eventType>End</eventType></message>");
  EXPECT_EQ(manager().state(), zzapp::INSTALLING_PRODUCT);
  EXPECT_EQ(context.zor.calls.count("resetZUDTimer"), 0);
  EXPECT_EQ(logCount("Got progress message after Async product installation is done."), 1);
}

}  // namespace
}  // namespace zzinstall
