// The applications XML state and the install progress weights, with the
// recording fakes: the offline layouts' weight, the download and its reading,
// the errors of an unreadable document, and the weightage table.

#include "app/workflow/ApplicationXmlState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/support/WorkflowManagerFixture.h"

namespace zzapp::testing {
namespace {

// Drives ApplicationXmlState through a workflow manager whose collaborators are recording fakes,
// then checks the commands, calls, state and error code that result. SetUp prepares a document
// that parses, registers the handler and sets the download state, so a test can go straight to
// runStep(). Two tests call the static functions of ApplicationXmlState directly instead. Tests
// that loop over rows share one context, so they clear the recorded commands, destroy the manager,
// or do both before each row.
class ApplicationXmlStateTest : public WorkflowManagerFixture {
 protected:
  void SetUp() override {
    context.root = true;
    context.child = true;
    context.assets.applicationsXmlPath = "/tmp/x/applications.xml";
    context.assets.parsedInfo = RuvApplicationInfo{"5.2.1.7", "https://cdn/RADOD/manifest.xml",
                                                   "<application/>", "4.9.0", "osx10", 55000000};
    // The successful run expects "100" for ruvWeightage. With asynchronous install supported and
    // no in-app install, the weightage table expects no command at all.
    context.asyncInstall.supported = false;
    ApplicationXmlState::registerHandler(manager());
    manager().setState(DOWNLOAD_RUV_APPLICATION_XML);
  }
};

TEST_F(ApplicationXmlStateTest, OfflineLayoutSendsItsWeightAndDownloadsNothing) {
  for (int mode : {kInstallModeEsd, kInstallModeOemEsd}) {
    SCOPED_TRACE(mode);
    destroyManager();
    context.mediator.clear();
    context.mode = mode;
    context.asyncInstall.productCount = 3;
    manager().setState(DOWNLOAD_RUV_APPLICATION_XML);
    // Called directly, so the manager made anew for this mode needs no registered handler.
    ApplicationXmlState::handleDownloadApplicationXml(manager());
    EXPECT_EQ(context.commandNames(), std::vector<std::string>{"updateRUVInstallWeightage"});
    EXPECT_EQ(lastCommandData("updateRUVInstallWeightage").asInt(), 70);
    EXPECT_EQ(manager().state(), DOWNLOAD_AND_LOAD_REZ);
    EXPECT_GE(statusPackets(), 1u);
  }
  // The recorded asset calls are not cleared between the modes, so one check after the loop covers
  // both.
  EXPECT_TRUE(context.assets.calls.list().empty());
}

TEST_F(ApplicationXmlStateTest, ReadDocumentLeadsToTheLibraryWithItsVersionAndWeights) {
  manager().runStep();
  EXPECT_EQ(context.assets.calls.list(),
            (std::vector<std::string>{"downloadApplicationsXml",
                                      "parseApplicationInfoXML(/tmp/x/applications.xml)"}));
  EXPECT_EQ(manager().applicationXmlPath(), "/tmp/x/applications.xml");
  EXPECT_EQ(manager().applicationInfo().bootstrapPackageManifestUrl,
            "https://cdn/RADOD/manifest.xml");
  // The version handed to the gateway is the fourth field of parsedInfo, 4.9.0, not the leading
  // 5.2.1.7.
  EXPECT_EQ(context.gateway.calls.count("setRuvVersion(4.9.0)"), 1);
  EXPECT_EQ(manager().status().progress, 2.0f);
  EXPECT_EQ(lastCommandData("updateInstallWeightage")["ruvWeightage"].asString(), "100");
  EXPECT_EQ(manager().state(), DOWNLOAD_AND_LOAD_REZ);
  EXPECT_EQ(manager().errorCode(), 0);
  EXPECT_EQ(logCount("Successfully downloaded application xml at path /tmp/x/applications.xml"),
            1);
}

TEST_F(ApplicationXmlStateTest, FailedDownloadKeepsTheStateWithTheDownloadersError) {
  context.silent = true;
  context.assets.downloadResult = false;
  // The downloader's code has to come out unchanged, both in errorCode() and in the line a silent
  // run prints.
  context.assets.failureCode = 206;
  manager().runStep();
  EXPECT_EQ(manager().errorCode(), 206);
  EXPECT_EQ(context.assets.calls.count("parseApplicationInfoXML"), 0);
  EXPECT_EQ(logCount("Failed in  downloading application xml at path /tmp/x/applications.xml"), 1);
  EXPECT_EQ(env.stdoutText(), "Installation failed with error code: 206\n");
}

TEST_F(ApplicationXmlStateTest, UnreadableDocumentEndsASilentRunWithItsCode) {
  struct Case {
    int parseResult;
    bool appleSilicon;
    int code;
  };
  // Only parse result 2 on Apple silicon gives 25. The same result on Intel, and result 1 on
  // either, gives 48.
  const Case cases[] = {{2, true, 25}, {2, false, 48}, {1, true, 48}, {1, false, 48}};
  context.silent = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parseResult) + (c.appleSilicon ? " arm" : " intel"));
    // A new manager for each row keeps the error code and the terminated state of one row out of
    // the next. The handler was registered on the old manager, so it is registered again before
    // runStep().
    destroyManager();
    context.appleSilicon = c.appleSilicon;
    context.assets.parseResult = c.parseResult;
    ApplicationXmlState::registerHandler(manager());
    manager().setState(DOWNLOAD_RUV_APPLICATION_XML);
    manager().runStep();
    EXPECT_EQ(manager().errorCode(), c.code);
    // The state was DOWNLOAD_AND_LOAD_REZ when the error came: the silent run
    // ends instead of reading the document again.
    EXPECT_EQ(manager().state(), TERMINATE_ZOV);
    EXPECT_EQ(context.gateway.calls.count("setRuvVersion"), 0);
  }
}

TEST_F(ApplicationXmlStateTest, InstallWeightageTable) {
  struct Case {
    const char* name;
    const char* inApp;
    const char* productSize;
    bool asyncSupported;
    uint64_t size;
    const char* weights;  // ruv/async/product, "" nothing sent
  };
  // In the first row 29 goes to the asynchronous part and the other 71 is split by size: 55000000
  // of 355000000 gives 11, and 300000000 gives 60. The second row writes the same product size in
  // hexadecimal and shows that in-app wins over asynchronous support. In each row that sends
  // weights the three add up to 100.
  const Case cases[] = {
      {"in-app", "true", "300000000", false, 55000000, "11/29/60"},
      {"in-app, async supported too", "true", "0x11E1A300", true, 55000000, "11/29/60"},
      {"in-app, nothing to size", "true", "", false, 0, "0/100/0"},
      {"in-app, a size beyond any disk", "true", "", false, UINT64_MAX, "99/0/1"},
      {"asynchronous install supported", "false", "", true, 55000000, ""},
      {"plain install", "false", "", false, 55000000, "100/0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, lastCommandData() could still find an earlier row's command, and the row that
    // expects nothing sent would fail.
    context.mediator.clear();
    context.configXml.setValue("isInAppInstaller", c.inApp);
    context.configXml.setValue("productSize", c.productSize);
    context.asyncInstall.supported = c.asyncSupported;
    ApplicationXmlState::updateInstallWeightage(manager(), c.size);
    const Json::Value sent = lastCommandData("updateInstallWeightage");
    if (std::string(c.weights).empty()) {
      EXPECT_TRUE(sent.isNull());
      continue;
    }
    ASSERT_TRUE(sent.isObject());
    EXPECT_EQ(sent["ruvWeightage"].asString() + "/" + sent["asyncWeightage"].asString() + "/" +
                  sent["productWeightage"].asString(),
              c.weights);
  }
}

}  // namespace
}  // namespace zzapp::testing
