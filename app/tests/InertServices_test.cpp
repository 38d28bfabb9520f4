// The inert stand-ins: each says once that it stands in, and none reports a
// success its real service could fail. The analytics singletons' slots.

#include "app/InertServices.h"

#include <gtest/gtest.h>

#include "app/tests/support/FakeAnalytics.h"
#include "app/tests/support/RecordingErrorSink.h"
#include "core/tests/support/LogCapture.h"

namespace {

using namespace zzapp;

TEST(InertServicesTest, EachAnnouncesOnceAndReportsNoFalseSuccess) {
  zevozo::testing::LogCapture log;
  InertUserProfile profile;
  // A second object of the same class is made on purpose: a line written per object rather than
  // per process would then show up twice and break the count at the end of the test.
  InertUserProfile secondProfile;
  // No sign-in library is ready and no check found the network.
  EXPECT_FALSE(profile.isRuvodiInitialized());
  EXPECT_EQ(profile.getNetworkState(true), kNetworkOffline);
  EXPECT_EQ(profile.getNetworkState(false), kNetworkOffline);
  // The credentials start out filled in, so the user name check after the refusal shows that the
  // caller's values are left as they were.
  ProxyCredentials credentials{"u", "p", true};
  EXPECT_FALSE(profile.getProxyCredentials(credentials));
  EXPECT_EQ(credentials.userName, "u");
  EXPECT_FALSE(profile.checkIfUserLoggedIn());
  EXPECT_EQ(profile.storeDeviceTokenAndGetUserProfile().status, -1);
  // No sign-in page, browser sign-in or code exchange is offered.
  std::string signInError;
  // The refusal is told in two ways: the returned address is empty and the error string, empty
  // until now, holds "Failure".
  EXPECT_EQ(profile.getVoriroUrl(signInError), "");
  EXPECT_EQ(signInError, "Failure");
  std::string internalUrl;
  std::string externalUrl;
  EXPECT_FALSE(profile.getWebSSOUrls(internalUrl, externalUrl));
  EXPECT_FALSE(profile.getDeviceTokenFromAuthCode("code"));
  EXPECT_EQ(profile.receivedDeviceToken(), "");

  InertMessageGateway gateway;
  EXPECT_EQ(gateway.getConnectionState(), kGatewayInactive);
  EXPECT_EQ(gateway.sendPacket(6, "x"), kGatewayNotReady);
  EXPECT_FALSE(gateway.InitMessageGateway({"--pipename=p"}));
  // No channel was ever opened, so this has to return by itself. A wait that blocked would hang
  // the test here.
  gateway.waitForChannelEnd();

  InertHelperToolCommunicator helper;
  EXPECT_FALSE(helper.blessHelperTool());
  // The result is only compared with the done value, so any other outcome is accepted as a
  // refusal.
  EXPECT_NE(helper.reBlessHelperToolUsingZOV(), kReBlessDone);
  EXPECT_FALSE(helper.launchElevatedChild(gateway));

  InertInstallHelperInterface installHelper;
  EXPECT_FALSE(installHelper.launchInstallHelper("parent-channel"));
  EXPECT_FALSE(installHelper.handshake("parent-channel"));

  InertZORManager zor;
  EXPECT_FALSE(zor.launchZUD());
  EXPECT_FALSE(zor.launchRUV(false, false, false, true));
  EXPECT_FALSE(zor.launchRUVForCurrentState());
  EXPECT_FALSE(zor.isProductInfoXmlSent());

  InertAsyncProductInstallManager async;
  // The path is the one thing this object keeps. It reads back unchanged and turns up in the log
  // line of the install step, while parsing still yields 0.
  async.setProductsPath("/media/products");
  EXPECT_EQ(async.productsPath(), "/media/products");
  EXPECT_EQ(async.parseProductsXml(), 0);
  async.installAsyncProducts();
  EXPECT_TRUE(log.contains("No products installed from /media/products"));

  InertVeviraWrapperHelper vevira;
  EXPECT_FALSE(vevira.initialize());
  InertFeaturesData features;
  EXPECT_FALSE(features.fetchFeatures());
  EXPECT_TRUE(features.isLctConsentPrechecked());
  InertAssetDownloader downloader;
  std::string path;
  zzapp::testing::RecordingErrorSink errors;
  // Both downloads write to the same sink, which keeps adding to its list. The path string is
  // handed over empty.
  EXPECT_FALSE(downloader.downloadApplicationsXml(path, errors));
  EXPECT_FALSE(downloader.downloadAsset("https://host/manifest.xml", "/tmp/x", errors));
  // A clear internal error, never a silent failure that would leave the run waiting.
  const std::vector<std::string> raised{"details:AssetDownloaderUnavailable", "error:1:false"};
  // Each refused download raises its details first and then error 1, so two downloads give those
  // two entries twice, four in all and in that order.
  std::vector<std::string> twice = raised;
  twice.insert(twice.end(), raised.begin(), raised.end());
  EXPECT_EQ(errors.calls, twice);
  RuvApplicationInfo info;
  EXPECT_NE(downloader.parseApplicationInfoXML(info, "/x"), kApplicationInfoParsed);

  InertOtherInstallerHandler other;
  // Unlike most calls above, this one returns true. The log line is what tells that no
  // coordination takes place, and it prints the role as the number 1.
  EXPECT_TRUE(other.start(kOtherInstallerNewcomer));
  EXPECT_TRUE(log.contains("Other-installer coordination unavailable (role 1)"));

  InertZozovWrapper zozov;
  // The name handed back is just the status number written as text.
  EXPECT_EQ(zozov.getREZStatusName(REZ_STATUS_DOWNLOAD_CANCELED), "215");
  InertIngestWrapper ingest;
  ingest.setUpdateFlag(true);
  EXPECT_EQ(ingest.getInstallSubcategory(), "DUD Update");
  // The output starts as "x", so finding it empty afterwards proves that the call overwrote it.
  std::string out = "x";
  ParamMap params;
  ingest.addREZStatusData("<install_result/>", params, out);
  EXPECT_EQ(out, "");

  // The lines are counted by their text, and both profile objects above could have added one.
  int profileLines = 0;
  for (const auto& line : log.lines()) {
    if (line.message.find("UserProfile stands in") != std::string::npos) ++profileLines;
  }
  // Once per process, so at most once here (an earlier test may have said it).
  EXPECT_LE(profileLines, 1);
}

TEST(InertServicesTest, AnalyticsSingletonsUseInstalledFactories) {
  // The instance belongs to the process and not to the test, so whatever an earlier test installed
  // has to go before the default can be looked at.
  ZozovWrapper::resetForTesting();
  ZozovWrapper* standIn = ZozovWrapper::getInstance();
  ASSERT_NE(standIn, nullptr);
  // The cast gives null for any other class, which makes this a check of the concrete type behind
  // the base pointer.
  EXPECT_NE(dynamic_cast<InertZozovWrapper*>(standIn), nullptr);
  EXPECT_EQ(ZozovWrapper::getInstance(), standIn);

  // The call list is held apart from the fake itself, so it can still be read after
  // destroyInstance has ended the instance that wrote to it.
  auto calls = zzapp::testing::FakeZozovWrapper::install();
  ZozovWrapper::getInstance()->sendServiceEvent("zov-test");
  // Destroying the instance flushes it and shuts it down, which the fake records as the last call
  // after the event.
  ZozovWrapper::destroyInstance();
  EXPECT_EQ(calls->list(), (std::vector<std::string>{"sendServiceEvent(zov-test)",
                                                     "flushAndShutdown"}));
  // A new instance after destroyInstance, from the same factory.
  ZozovWrapper::getInstance()->sendQuitClickedEvent();
  EXPECT_EQ(calls->count("sendQuitClickedEvent"), 1);
  // A reset goes further than destroyInstance: it also drops the installed factory, so the next
  // getInstance builds the inert class again.
  ZozovWrapper::resetForTesting();
  EXPECT_NE(dynamic_cast<InertZozovWrapper*>(ZozovWrapper::getInstance()), nullptr);

  auto ingestCalls = zzapp::testing::FakeIngestWrapper::install();
  IngestWrapper::getInstance()->initialize(true);
  IngestWrapper::destroyInstance();
  EXPECT_EQ(ingestCalls->list(),
            (std::vector<std::string>{"initialize(offline)", "flushAndShutdown"}));
  // Takes the fake factory out again, so that later tests in this process do not get it.
  IngestWrapper::resetForTesting();
}

}  // namespace
