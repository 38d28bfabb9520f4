// The catalogue, the compatibility check and the feature flags against the
// testbed's scripted server: the requests they send, fetch-once behaviour,
// the token only over https, the two start-up checks run with the real
// objects, and the factories the Install program installs.

#include <gtest/gtest.h>
#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationContext.h"
#include "app/tests/support/ContextTestBed.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "app/workflow/WorkflowState.h"
#include "core/HTTPConnector.h"
#include "install/AssetDownloader.h"
#include "install/CatalogueServices.h"
#include "install/CompatibilityCheck.h"
#include "install/FeaturesData.h"
#include "install/LaunchServices.h"
#include "install/ProductInstallLink.h"
#include "install/ProductInstallManager.h"
#include "install/ProductsData.h"
#include "install/VeviraWrapperHelper.h"
#include "install/tests/support/CatalogueFixtures.h"
#include "testbed/ScriptedHttpServer.h"
#include "ui/api/ViewMediatorBase.h"
#include "zz/InstallerVersion.h"

namespace zzinstall {
namespace {

using testing::FixturePath;
using testing::IntelInputs;
using zztestbed::ScriptedHttpServer;
using Strings = std::vector<std::string>;

constexpr const char* kProductsPath = "/core/v5/products/all";
// Already holds the question mark, so the parameters the fetch adds are joined on with an
// ampersand.
constexpr const char* kBaseQuery = "?channel=zur&channel=sti&channel=services&channel=mobileApps";

// Builds the JSON text of a script with one route that answers with a fixture file as XML.
// Indexing a Json::Value creates the missing objects and arrays on the way, so no level has to be
// set up first. The result suits both start() and setScript().
std::string FileRoute(const std::string& path, const std::string& file) {
  Json::Value script;
  Json::Value route;
  route["path"] = path;
  route["responses"][0]["body_file"] = FixturePath(file);
  route["responses"][0]["headers"][0][0] = "Content-Type";
  route["responses"][0]["headers"][0][1] = "application/xml";
  script["routes"][0] = route;
  return Json::writeString(Json::StreamWriterBuilder(), script);
}

// Header names compare without regard to case, as HTTP requires, and the first match wins. The
// marker text for a missing header keeps it apart from one that was sent with an empty value.
std::string Header(const Json::Value& request, const std::string& name) {
  for (const Json::Value& pair : request["headers"]) {
    if (strcasecmp(pair[0].asCString(), name.c_str()) == 0) return pair[1].asString();
  }
  return "<none>";
}

int RequestsTo(const ScriptedHttpServer& server, const std::string& path) {
  int n = 0;
  for (const Json::Value& r : server.requests()) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // target such as /core/v5/products/all?channel=zur therefore counts for /core/v5/products/all.
    n += r["target"].asString().rfind(path, 0) == 0 ? 1 : 0;
  }
  return n;
}

// Takes just the service URL from the base inputs, because that one depends on the running server.
// The remaining fields stay those of the Apple silicon fixture.
CatalogueInputs AppleSiliconInputsFor(const CatalogueInputs& base) {
  CatalogueInputs in = testing::AppleSiliconInputs();
  in.productServiceUrl = base.productServiceUrl;
  return in;
}

class CatalogueServerTest : public ::testing::Test {
 protected:
  // The server has to be running before its URL is asked for. Tests hand the inputs over through a
  // callback that returns a copy, so a change to the member reaches later reads.
  void SetUp() override {
    ASSERT_TRUE(server.start(FileRoute(kProductsPath, "products.xml"))) << server.error();
    inputs.productServiceUrl = server.url(kProductsPath) + kBaseQuery;
  }
  ScriptedHttpServer server;
  CatalogueInputs inputs = IntelInputs();
};

// The first call decides what is asked for. Later calls, with another product code or with none,
// report success without a second request, so PRODX is the only code the server sees.
TEST_F(CatalogueServerTest, FetchesTheCatalogueOnceOnAThread) {
  ProductsData products([this] { return inputs; });
  EXPECT_TRUE(products.fetchProductsData("PRODX", true));
  // Waits for the fetch thread, so the version read next comes from the loaded document and not
  // from an empty one.
  EXPECT_TRUE(products.isProductAvailableForPlatform());
  EXPECT_EQ(products.getLatestVersion(), "9.10");
  EXPECT_TRUE(products.fetchProductsData("OTHER", true));
  EXPECT_TRUE(products.fetchProductsData("", false));

  // Three fetch calls were made by now. The single target must hold the configured query
  // unchanged, followed by the platform list and the code from the first call.
  const std::vector<Json::Value> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["target"].asString(),
            std::string(kProductsPath) + kBaseQuery +
                "&platform=macuniversal,osx10-64,osx10&_type=xml&productType=Desktop&payload=true"
                "&prodCode=PRODX");
  EXPECT_EQ(Header(requests[0], "x-zaruz-app-id"), "ZadarizizoInstaller");
  EXPECT_EQ(Header(requests[0], "Accept"), "application/xml");
}

TEST_F(CatalogueServerTest, ReadersThatDoNotWaitAreSafeDuringTheFetch) {
  Json::Value script;
  // Holds the answer back so that the readers below run while the fetch is still under way.
  script["default"]["delay"] = 1;
  script["default"]["body_file"] = FixturePath("products.xml");
  ASSERT_TRUE(server.setScript(Json::writeString(Json::StreamWriterBuilder(), script)));
  ProductsData products([this] { return AppleSiliconInputsFor(inputs); });
  ASSERT_TRUE(products.fetchProductsData("PRODX", true));
  // While the thread loads the document these answer from what is published.
  std::string bundleId;
  // The results of these three calls are ignored on purpose: whether the document is published yet
  // depends on timing. What is exercised is reading at the same time as the loading thread.
  products.getLanguageSetBundleId(bundleId);
  products.isTranslationModeEnabled();
  products.isFrenchBuildAvailable("9.10");
  EXPECT_TRUE(products.isProductAvailableForPlatform());  // waits
  // The waiting call above separates the two halves: from here the same readers must answer from
  // the loaded catalogue, including the bundle id for Apple silicon.
  EXPECT_TRUE(products.isTranslationModeEnabled());
  ASSERT_TRUE(products.getLanguageSetBundleId(bundleId));
  EXPECT_EQ(bundleId, "com.example.prodx.910.arm");
}

// A failure is not remembered as a result. Each later fetch call sends a new request, until one
// yields a catalogue that can be read.
TEST_F(CatalogueServerTest, FailedFetchIsTriedAgainLater) {
  ASSERT_TRUE(server.setScript(R"({"default": {"status": 500, "body": ""}})"));
  ProductsData products([this] { return inputs; });
  EXPECT_FALSE(products.fetchProductsData("PRODX", false));
  EXPECT_EQ(products.fetchState(), ProductsData::kFailed);
  // With no catalogue to judge by, the product counts as available, so a service outage does not
  // turn the user away.
  EXPECT_TRUE(products.isProductAvailableForPlatform());

  ASSERT_TRUE(server.setScript(R"({"default": {"status": 503, "body": "<html>busy"}})"));
  // This body is not empty, but it is no catalogue either, and it ends in the same failed state as
  // the empty one.
  EXPECT_FALSE(products.fetchProductsData("", false));
  EXPECT_EQ(products.fetchState(), ProductsData::kFailed);

  // The status is not looked at: an error status with a catalogue body loads.
  Json::Value script;
  script["default"]["status"] = 404;
  script["default"]["body_file"] = FixturePath("products.xml");
  ASSERT_TRUE(server.setScript(Json::writeString(Json::StreamWriterBuilder(), script)));
  // Here true means only that the threaded fetch was begun. The outcome is known after the next
  // line, so the state must not be checked before it.
  EXPECT_TRUE(products.fetchProductsData("", true));
  EXPECT_EQ(products.getProductVersions().size(), 6u);  // waits for the fetch
  EXPECT_EQ(products.fetchState(), ProductsData::kLoaded);
  EXPECT_TRUE(products.isProductAvailableForPlatform());
  // One request for each of the 500, 503 and 404 rounds. The readers in between sent none.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(CatalogueServerTest, HardwareSummaryGatheredOnAThreadReachesTheScript) {
  ProductsData products([this] { return inputs; });
  ASSERT_TRUE(products.fetchProductsData("PRODX", true));
  // Declared after the catalogue and so destroyed before it, which matters because the check
  // reaches the catalogue through a callback holding a reference.
  CompatibilityCheck check([&products] { return &products; }, [this] { return inputs; },
                           [](std::string& json) {
                             json = "{\"ramInGB\":\"2\"}\n";
                             return true;
                           });
  // Gathers the summary on a thread. The version query below has to see the finished summary: 2 GB
  // against the 8 GB the script asks for is what makes the result incompatible.
  check.fetchHardwareSummary(true);
  zzapp::CompatibilityReason reason;
  std::string minimumOs;
  zzapp::ParamMap a;
  zzapp::ParamMap b;
  EXPECT_EQ(check.getLatestApplicableVersion(reason, minimumOs, a, b), zzapp::kNotCompatible);
  EXPECT_EQ(reason.reasons, Strings{"At least 8 GB of memory are needed"});
}

// The server is started by each test and not in SetUp, because whether it speaks TLS is what the
// tests vary. The access token is set in both cases, so its absence from a request is a decision
// of the code under test.
class FeatureServerTest : public ::testing::Test {
 protected:
  void start(bool tls) {
    ScriptedHttpServer::Options options;
    options.tls = tls;
    ASSERT_TRUE(server.start(FileRoute("/features", "features.xml"), options)) << server.error();
    inputs.featureServiceUrl = server.url("/features") + "?user=1";
    inputs.accessToken = "secret-token";
    // Records each version the feature document hands on, so tests can check both the value and
    // how often it was passed.
    inputs.setRuvVersion = [this](const std::string& v) { ruvVersions.push_back(v); };
  }
  // The CA file is a setting of the whole process. Without this reset, tests that run later in the
  // same process would inherit it.
  void TearDown() override { zevozo::HTTPConnector::setProcessCAFile(""); }

  ScriptedHttpServer server;
  CatalogueInputs inputs = IntelInputs();
  Strings ruvVersions;
};

TEST_F(FeatureServerTest, TokenGoesToAnHttpsService) {
  start(true);
  // The server's certificate comes from the testbed's own CA, so this must be set before the fetch
  // opens its connection.
  zevozo::HTTPConnector::setProcessCAFile(ScriptedHttpServer::caDir() + "/root-ca.pem");
  FeaturesData features([this] { return inputs; });
  EXPECT_TRUE(features.fetchFeatures());
  // Comparing the whole list also proves that the version was handed on exactly once.
  EXPECT_EQ(ruvVersions, Strings{"6.10"});
  EXPECT_EQ(features.getRefProductList(), (Strings{"REFA", "REFC"}));
  const std::vector<Json::Value> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/features?user=1");
  EXPECT_EQ(Header(requests[0], "Authorization"), "Bearer secret-token");
  EXPECT_EQ(Header(requests[0], "x-zaruz-app-id"), "ZadarizizoInstaller");
  EXPECT_EQ(Header(requests[0], "x-zaruz-app-version"), ZZ_INSTALLER_VERSION);
  EXPECT_EQ(Header(requests[0], "Accept"), "application/xml");
}

// Plain http costs only the token: the request still goes out and the flags in the answer still
// take effect. The log line tells why a service that wants a token might refuse.
TEST_F(FeatureServerTest, NoTokenOverPlainHttp) {
  start(false);
  zevozo::testing::LogCapture log;
  FeaturesData features([this] { return inputs; });
  EXPECT_TRUE(features.fetchFeatures());
  EXPECT_TRUE(features.isLctEnabled());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(Header(server.requests()[0], "Authorization"), "<none>");
  EXPECT_TRUE(log.contains("Feature service URL is not https; sending no access token"));
}

// An empty 204 and a 401 with a JSON body both make the fetch report false. The flags then keep
// their defaults, LCT off and its consent prechecked, and no RUV version is passed on.
TEST_F(FeatureServerTest, EmptyOrOtherBodiesKeepTheDefaults) {
  start(false);
  const char* scripts[] = {R"({"default": {"status": 204, "body": ""}})",
                           R"({"default": {"status": 401, "body": "{\"error\": \"token\"}"}})"};
  for (const char* script : scripts) {
    ASSERT_TRUE(server.setScript(script));
    // A new object for each script, so the second round starts from the defaults and not from what
    // the first round left.
    FeaturesData features([this] { return inputs; });
    EXPECT_FALSE(features.fetchFeatures()) << script;
    EXPECT_FALSE(features.isLctEnabled());
    EXPECT_TRUE(features.isLctConsentPrechecked());
  }
  EXPECT_TRUE(ruvVersions.empty());
}

// --- The start-up checks with the real objects ----------------------------------

class RealCatalogueContext : public zzapp::testing::FakeWorkflowContext {
 public:
  // Both accessors dereference without a check, so the two pointers must be filled before a
  // workflow step runs. The fixture below does that in SetUp.
  zzapp::ProductsData& productsData() override { return *realProducts; }
  zzapp::CompatibilityCheck& compatibilityCheck() override { return *realCheck; }
  std::unique_ptr<ProductsData> realProducts;
  std::unique_ptr<CompatibilityCheck> realCheck;
};

// Runs single workflow steps with the real catalogue and compatibility check, while the rest of
// the context is fake. The callbacks read the members inputs and summary when they are called, so
// a test can change either after SetUp, as long as it does so before the step that uses it.
class StartupChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start(FileRoute(kProductsPath, "products.xml"))) << server.error();
    inputs.productServiceUrl = server.url(kProductsPath) + kBaseQuery;
    context.configXml.setValue("prodCode", "PRODX");
    context.configXml.setValue("isInAppInstaller", "true");
    context.realProducts = std::make_unique<ProductsData>([this] { return inputs; });
    context.realCheck = std::make_unique<CompatibilityCheck>(
        [this] { return context.realProducts.get(); }, [this] { return inputs; },
        [this](std::string& json) {
          json = summary;
          return true;
        });
  }
  // Built on first use and then kept, so consecutive steps in a test work on the same manager and
  // see what the earlier step left behind.
  zzapp::WorkflowManager& manager() {
    if (!manager_) manager_ = std::make_unique<zzapp::WorkflowManager>(context, env.build());
    return *manager_;
  }
  // Runs exactly one step and returns the state it led to. Getting back the state that was passed
  // in means the workflow did not move on, as when an alert is shown for the requirements check.
  int32_t step(int32_t state) {
    manager().setState(state);
    manager().runStep();
    return manager().state();
  }
  // Later matches overwrite earlier ones, so the last command of that name wins. If none was sent
  // the result is empty, and a search in it finds nothing.
  std::string lastCommand(const std::string& name) {
    std::string data;
    for (const auto& [command, text] : context.mediator.viewCommands()) {
      if (command == name) data = text;
    }
    return data;
  }

  zevozo::testing::LogCapture log;
  ScriptedHttpServer server;
  CatalogueInputs inputs = IntelInputs();
  std::string summary = "{\"ramInGB\":\"16\"}\n";
  RealCatalogueContext context;
  zzapp::testing::FakeWorkflowEnvironment env;

 private:
  // Declared last, so it is destroyed first, while the context, the environment and the server it
  // works with still exist.
  std::unique_ptr<zzapp::WorkflowManager> manager_;
};

TEST_F(StartupChecksTest, CatalogueForThePlatformLeadsToTheRequirementsCheck) {
  EXPECT_EQ(step(zzapp::CHECK_FOR_PLATFORM_COMPATIBILITY),
            zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(RequestsTo(server, kProductsPath), 1);
  // An empty call list shows that the good path raises no product install error.
  EXPECT_TRUE(context.productInstall.calls.list().empty());
}

// The catalogue loads but lists no product, which is treated differently from one that could not
// be fetched: the user gets error 405 and the welcome screen.
TEST_F(StartupChecksTest, EmptyCatalogueShowsTheProductUnavailableError) {
  ASSERT_TRUE(server.setScript(
      R"({"default": {"body": "<channels><channel><products/></channel></channels>"}})"));
  EXPECT_EQ(step(zzapp::CHECK_FOR_PLATFORM_COMPATIBILITY), zzapp::SHOW_WELCOME_SCREEN);
  // The text stops after the error code, so the arguments that follow it are left open.
  EXPECT_EQ(context.productInstall.calls.count("showProductInstallError(405,"), 1);
}

// Stopping the server after SetUp leaves a well-formed URL that nobody answers. The fetch fails,
// and both checks let the run continue.
TEST_F(StartupChecksTest, UnreachableCatalogueCarriesOn) {
  server.stop();
  EXPECT_EQ(step(zzapp::CHECK_FOR_PLATFORM_COMPATIBILITY),
            zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(context.realProducts->fetchState(), ProductsData::kFailed);
  // Without a catalogue the requirements check lets the newest version pass.
  EXPECT_EQ(step(zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS), zzapp::SHOW_WELCOME_SCREEN);
}

// The default summary reports 16 GB, which meets the 8 GB rule, so the memory message plays no
// part here. The state stays at the requirements check because the offer of the older version is
// shown as an alert.
TEST_F(StartupChecksTest, OnlyAnOlderVersionFitsThisMachine) {
  step(zzapp::CHECK_FOR_PLATFORM_COMPATIBILITY);
  EXPECT_EQ(step(zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS),
            zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  EXPECT_NE(lastCommand("showErrorAlert")
                .find("dud.error.init.compatibility.product.olderVersionAvailable"),
            std::string::npos);
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(zov-compatibility-check-old-version"), 1);
}

TEST_F(StartupChecksTest, BlockingScriptShowsItsMessages) {
  // Set before the first step, so it is in place whichever step gathers the summary. 4 GB is below
  // the 8 GB the script demands.
  summary = "{\"ramInGB\":\"4\"}\n";
  step(zzapp::CHECK_FOR_PLATFORM_COMPATIBILITY);
  step(zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  const std::string alert = lastCommand("showErrorAlert");
  // The alert must carry both the general message key and the script's own reason. The event sent
  // is the failure one, not the one for an older version.
  EXPECT_NE(alert.find("dud.error.product.updateRequired"), std::string::npos) << alert;
  EXPECT_NE(alert.find("At least 8 GB of memory are needed"), std::string::npos) << alert;
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(zov-compatibility-check-fail"), 1);
}

TEST_F(StartupChecksTest, NewerSystemStillGetsTheOlderRangeVersion) {
  // Replaces the system version of the Intel inputs before anything is fetched. With 32 GB the
  // memory rule is met, and the older version is still the one reported.
  inputs.currentOSVersion = "12.1.0";
  summary = "{\"ramInGB\":\"32\"}\n";
  step(zzapp::CHECK_FOR_PLATFORM_COMPATIBILITY);
  step(zzapp::CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(zov-compatibility-check-old-version"), 1);
}

// --- The Install program's services ---------------------------------------------

class TokenProfile : public zzapp::testing::FakeUserProfile {
 public:
  // The bare token. The test below expects it unchanged in the catalogue inputs, but with the
  // Bearer prefix wherever an Authorization value is built.
  std::string getAccessToken() override { return "tok"; }
};

TEST(CatalogueServicesTest, InstallsTheRealServicesIntoTheContext) {
  zzapp::testing::ContextTestBed bed;
  bed.writeConfig(
      "<prodCode>prodx</prodCode><productServiceUrl>https://products.test/all?c=1"
      "</productServiceUrl><compatibilityScriptTimeLimit>2.5</compatibilityScriptTimeLimit>"
      "<packageServiceUrl>https://packages.test/core/v1/applications</packageServiceUrl>"
      "<manifestUrl>https://config.test/manifest.xml</manifestUrl>");
  zzapp::ContextServices services = bed.services();
  installCatalogueServices(services);
  // Set after the call above, so this profile is the one that stays, whatever factories that call
  // fills in.
  services.userProfile = [](zzapp::ApplicationContext&) {
    return std::unique_ptr<zzapp::UserProfile>(new TokenProfile());
  };
  // The factories have to be in place before preInitialize(), after which the test asks the
  // context for the objects they make.
  zzapp::ApplicationContext::setServices(services);
  zzapp::ApplicationContext* context = zzapp::ApplicationContext::getInstance();
  const char* argv[] = {"Install"};
  ASSERT_TRUE(context->preInitialize(1, argv));

  // The context returns interface pointers. The casts succeed only if the real classes were
  // installed and not the test bed's fakes.
  EXPECT_NE(dynamic_cast<ProductsData*>(context->productsData()), nullptr);
  EXPECT_NE(dynamic_cast<CompatibilityCheck*>(context->compatibilityCheck()), nullptr);
  EXPECT_NE(dynamic_cast<FeaturesData*>(context->featuresData()), nullptr);

  const CatalogueInputs in = ContextCatalogueInputs(*context);
  EXPECT_EQ(in.productServiceUrl, "https://products.test/all?c=1");
  // The configuration says prodx in lower case, and the inputs carry it in upper case.
  EXPECT_EQ(in.prodCode, "PRODX");
  EXPECT_EQ(in.accessToken, "tok");
  // 2.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(in.scriptTimeLimitSeconds, 2.5);
  EXPECT_EQ(in.processorKind, zzapp::kProcessorIntel);
  // The platform list and the system version are checked only for being present, as this test does
  // not fix their values.
  EXPECT_FALSE(in.platformPriority.empty());
  EXPECT_FALSE(in.currentOSVersion.empty());

  // The asset downloader, and what it reads from the context.
  EXPECT_NE(dynamic_cast<AssetDownloader*>(context->assetDownloader()), nullptr);
  // Must come before the next line, which takes the version from the context into a plain struct.
  context->setRuvVersion("4.9.0");
  const AssetDownloaderInputs assets = ContextAssetDownloaderInputs(*context);
  EXPECT_EQ(assets.packageServiceUrl, "https://packages.test/core/v1/applications");
  EXPECT_EQ(assets.platformCode, "osx10");
  EXPECT_EQ(assets.ruvVersion, "4.9.0");
  EXPECT_FALSE(assets.osVersion.empty());
  EXPECT_EQ(assets.tempExtractionFolder, context->getTempExtractionFolder());
  // The signed-in user's token, from the profile the context owns, in the
  // one Authorization value the client information carries too.
  EXPECT_EQ(context->assetDownloader()->getBearerAuthorizationValue(), "Bearer tok");
  EXPECT_EQ(context->getClientInfo()["accessToken"].asString(), "Bearer tok");
  EXPECT_EQ(assets.applicationsXml.manifestUrl, "https://config.test/manifest.xml");
  // Compares addresses: the downloader has to share the context's own feature flags and gateway,
  // not work with others of its own.
  EXPECT_EQ(assets.applicationsXml.features, context->featuresData());
  EXPECT_EQ(assets.applicationsXml.gateway, context->messageGateway());
}

// The Install program installs both sets: the wrapper's product-install
// messages reach the context's own managers, and nobody once the context has
// freed them (the wrapper outlives them at teardown).
TEST(CatalogueServicesTest, ProductInstallMessagesReachTheContextManagersWhileTheyLive) {
  zzapp::testing::ContextTestBed bed;
  bed.writeConfig("<prodCode>prodx</prodCode>");
  zzapp::ContextServices services = bed.services();
  installCatalogueServices(services);
  // The launch callback answers any number with an empty string, as this test needs the services
  // installed but launches nothing.
  installLaunchServices(services, [](int) { return std::string(); });
  zzapp::ApplicationContext::setServices(services);
  zzapp::ApplicationContext* context = zzapp::ApplicationContext::getInstance();
  const char* argv[] = {"Install"};
  ASSERT_TRUE(context->preInitialize(1, argv));
  ASSERT_NE(dynamic_cast<VeviraWrapperHelper*>(context->veviraWrapperHelper()), nullptr);

  // Starts as null, so the check after the call can tell whether the callback ran at all, and the
  // comparison shows that it got the context's own manager.
  zzapp::AsyncProductInstallManager* reached = nullptr;
  ProductInstallLink::instance().withAsyncProductInstall(
      context, [&](zzapp::AsyncProductInstallManager& m) { reached = &m; });
  EXPECT_EQ(reached, context->asyncProductInstallManager());
  ASSERT_NE(reached, nullptr);

  zzapp::ApplicationContext::shutdown();
  // One flag serves both links. If either callback ran after shutdown, it would be handed a
  // manager that the context has already freed.
  bool reachedAfter = false;
  ProductInstallLink::instance().withAsyncProductInstall(
      context, [&](zzapp::AsyncProductInstallManager&) { reachedAfter = true; });
  ProductInstallLink::instance().withProductInstall(
      context, [&](zzapp::ProductInstallManager&) { reachedAfter = true; });
  EXPECT_FALSE(reachedAfter);
}

// Records what the product install asks of the main window's close button.
class CatalogueCloseButtonMediator : public zzui::ViewMediatorBase {
 public:
  // The list is shared because the context takes ownership of the mediator, while the test still
  // has to read what was recorded.
  explicit CatalogueCloseButtonMediator(std::shared_ptr<std::vector<bool>> states)
      : states_(std::move(states)) {}
  void sendToView(const std::string&, const std::string&) override {}
  void onMessageFromView(const std::string&, const std::string&) override {}
  // Appends every call in order, so repeated or unexpected changes show up in the list too.
  void setMainWindowCloseButtonEnabled(bool enabled) override { states_->push_back(enabled); }

 private:
  std::shared_ptr<std::vector<bool>> states_;
};

TEST(CatalogueServicesTest, TheProductInstallsCancelStateReachesTheWindowsCloseButton) {
  zzapp::testing::ContextTestBed bed;
  bed.writeConfig("<prodCode>prodx</prodCode><isInAppInstaller>true</isInAppInstaller>");
  zzapp::ContextServices services = bed.services();
  installCatalogueServices(services);
  auto states = std::make_shared<std::vector<bool>>();
  // Both the windowed and the silent factory return the recording mediator, so the test does not
  // depend on which of them initialize() chooses.
  services.windowedViewMediator = [states](zzapp::ApplicationContext&, int, char**,
                                           std::string&) {
    return std::unique_ptr<zzui::ViewMediatorBase>(new CatalogueCloseButtonMediator(states));
  };
  services.silentViewMediator = [states](zzapp::ApplicationContext&) {
    return std::unique_ptr<zzui::ViewMediatorBase>(new CatalogueCloseButtonMediator(states));
  };
  zzapp::ApplicationContext::setServices(services);
  zzapp::ApplicationContext* context = zzapp::ApplicationContext::getInstance();
  const char* argv[] = {"Install"};
  ASSERT_TRUE(context->preInitialize(1, argv));
  // The mediator factory takes a writable argument array, and so does this call, hence the cast of
  // the constant one.
  ASSERT_TRUE(context->initialize(1, const_cast<char**>(argv)));
  ASSERT_NE(dynamic_cast<ProductInstallManager*>(context->productInstallManager()), nullptr);

  context->productInstallManager()->updateCancelButtonState(0);
  context->productInstallManager()->updateCancelButtonState(1);
  // State 0 disables the button and state 1 enables it. Comparing the whole list also shows that
  // start-up itself did not touch the button.
  EXPECT_EQ(*states, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace zzinstall
