// The page commands: each command's name and exact data, the dialog buttons,
// the quit feedback options and the side effects of the screens.

#include "app/workflow/WorkflowViewCommands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/WorkflowManagerFixture.h"
#include "platform/SystemProxy.h"

namespace {

using zzapp::WorkflowViewCommands;
using zzapp::testing::WorkflowManagerFixture;
using Strings = std::vector<std::string>;
using Command = std::pair<std::string, std::string>;

class WorkflowViewCommandsTest : public WorkflowManagerFixture {
 protected:
  WorkflowViewCommands view() { return manager().view(); }
  std::vector<Command> commands() const { return context.mediator.viewCommands(); }
  Strings ingestEvents() const {
    Strings out;
    for (const std::string& call : context.ingestFake.calls->list()) {
      if (call.rfind("sendEvent(", 0) == 0) out.push_back(call);
    }
    return out;
  }
};

TEST_F(WorkflowViewCommandsTest, EachCommandAndItsData) {
  context.profile.fields.email = "user@example.invalid";
  context.clientInfo = "{\"locale\":\"fr_FR\"}\n";
  const std::string weights = R"({"ruvWeightage":"40","asyncWeightage":"0","productWeightage":"60"})";
  const std::string survey = R"({"data":{"questions":[]},"error":false})";
  struct Row {
    std::function<void(WorkflowViewCommands&)> send;
    Command command;
  };
  const Row rows[] = {
      {[](auto& v) { v.showSpinnerScreen(0); }, {"showSpinnerScreen", ""}},
      {[](auto& v) { v.showSpinnerScreen(1); }, {"showReconnectScreen", ""}},
      {[](auto& v) { v.showSpinnerScreen(2); }, {"showResumeScreen", ""}},
      {[](auto& v) { v.showSpinnerScreen(3); }, {"showQuittingScreen", ""}},
      {[](auto& v) { v.showSpinnerScreen(9); }, {"showSpinnerScreen", ""}},
      {[](auto& v) { v.showWebSSOPollingScreen(); }, {"showWebSSOPollingScreen", ""}},
      {[](auto& v) { v.showVoriroScreen(); }, {"showVoriroScreen", ""}},
      {[](auto& v) { v.showProgressScreen(); }, {"showProgressScreen", ""}},
      {[](auto& v) { v.showPrivacyNotice(true); }, {"showGDPRScreen", R"({"showPIINotice":true})"}},
      {[](auto& v) { v.showPrivacyNotice(false); },
       {"showGDPRScreen", R"({"showPIINotice":false})"}},
      {[](auto& v) { v.updateUserProfile(); },
       {"updateUserProfile", R"({"email":"user@example.invalid"})"}},
      {[](auto& v) { v.initMessagingClient(); },
       {"initMessagingClient", "{\"locale\":\"fr_FR\"}\n"}},
      {[](auto& v) { v.updateRuvInstallWeightage(35); }, {"updateRUVInstallWeightage", "35"}},
      {[&](auto& v) { v.updateInstallWeightage(weights); }, {"updateInstallWeightage", weights}},
      {[](auto& v) { v.updateRuvProgress(42); }, {"updateRUVProgress", "42"}},
      {[](auto& v) { v.updateProductProgress(100); }, {"updateProductProgress", "100"}},
      {[](auto& v) { v.updateAsyncProgress(7); }, {"updateAsyncProgress", "7"}},
      {[](auto& v) { v.updateZudInitProgress(); }, {"updateZudInitProgress", ""}},
      {[](auto& v) { v.updateProductExtractProgress(); }, {"updateProductExtractProgress", ""}},
      {[&](auto& v) { v.loadSurvey(survey); }, {"loadSurvey", survey}},
      {[](auto& v) { v.loadOnboarding("not even JSON"); }, {"loadOnboarding", "not even JSON"}},
      {[](auto& v) { v.showOnboardingSpinner(); }, {"showOnboardingSpinner", ""}},
      {[](auto& v) { v.showLCTProgress(); }, {"showLCTProgress", ""}},
      {[](auto& v) { v.showLCTComplete(); }, {"showLCTComplete", ""}},
      {[](auto& v) { v.showLCTQuitConfirm(); }, {"showLCTQuitConfirm", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command.first + " " + row.command.second);
    context.mediator.clear();
    WorkflowViewCommands v = view();
    row.send(v);
    EXPECT_EQ(commands(), std::vector<Command>{row.command});
  }
  EXPECT_TRUE(context.ingestFake.calls->list().empty());
  EXPECT_TRUE(context.zozovFake.calls->list().empty());
}

TEST_F(WorkflowViewCommandsTest, ButtonsOfEveryType) {
  context.mediator.urls["systemRequirements"] = "https://127.0.0.1/req";
  context.mediator.urls["download.installer"] = "https://127.0.0.1/download";
  struct Row {
    int type;
    std::string json;
  };
  const Row rows[] = {
      {0, R"({"primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation",)"
          R"("secondaryButtonActionStr":"onQuit","showQuitConfirm":"false"})"},
      {1, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"retry",)"
          R"("secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation",)"
          R"("showQuitConfirm":"true"})"},
      {2, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continue",)"
          R"("secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation",)"
          R"("showQuitConfirm":"true"})"},
      {3, R"({"confirmActionAnalyticsDesc":"systemRequirements",)"
          R"("confirmActionUrl":"https://127.0.0.1/req","primaryButtonActionStr":"onConfirm",)"
          R"("primaryButtonStr":"systemReq","secondaryButtonActionStr":"onQuit",)"
          R"("secondaryButtonStr":"quitInstallation","showQuitConfirm":"false"})"},
      {4, R"({"confirmActionAnalyticsDesc":"installZadarizizo","primaryButtonActionStr":"onQuit",)"
          R"("primaryButtonStr":"quitInstallation","secondaryButtonActionStr":"onConfirm",)"
          R"("secondaryButtonStr":"installZadarizizo","showQuitConfirm":"false"})"},
      {5, R"({"confirmActionAnalyticsDesc":"download-installer",)"
          R"("confirmActionUrl":"https://127.0.0.1/download","primaryButtonActionStr":"onConfirm",)"
          R"("primaryButtonStr":"download","secondaryButtonActionStr":"onQuit",)"
          R"("secondaryButtonStr":"quitInstallation","showQuitConfirm":"false"})"},
      {6, R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"continue",)"
          R"("secondaryButtonActionStr":"onQuit","showQuitConfirm":"true"})"},
      {7, R"({"primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation",)"
          R"("secondaryButtonActionStr":"onQuit","showQuitConfirm":"false"})"},
      {-1, R"({"primaryButtonActionStr":"onQuit","primaryButtonStr":"quitInstallation",)"
           R"("secondaryButtonActionStr":"onQuit","showQuitConfirm":"false"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(WorkflowViewCommands::toCompactJson(view().buildButtonsData(row.type)), row.json);
  }
}

TEST_F(WorkflowViewCommandsTest, SystemRequirementsLinkOfTheProductComesFirst) {
  context.mediator.urls["systemRequirements"] = "https://127.0.0.1/req";
  context.products.systemRequirementURL = "https://127.0.0.1/product/req";
  EXPECT_EQ(view().buildButtonsData(3)["confirmActionUrl"], "https://127.0.0.1/product/req");
  context.products.systemRequirementURL.clear();
  EXPECT_EQ(view().buildButtonsData(3)["confirmActionUrl"], "https://127.0.0.1/req");
  context.mediator.urls.clear();
  EXPECT_FALSE(view().buildButtonsData(3).isMember("confirmActionUrl"));
}

TEST_F(WorkflowViewCommandsTest, ErrorAlertDataLeavesOutEmptyFixesAndDescription) {
  view().showErrorAlert("dud.error.download.generic", 1, "206", "https://127.0.0.1/x",
                        "dud.error.download.generic.title", "", false, {}, "");
  view().showErrorAlert("dud.error.download.generic", 0, "206", "", "t", "more", true,
                        {"checkNetwork", "checkProxy"}, "dud.error.more");
  const std::vector<Command> sent = commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].second,
            R"({"appendChatClientLink":"true","appendParamsAtEnd":"false","buttonsData":)"
            R"({"primaryButtonActionStr":"onConfirm","primaryButtonStr":"retry",)"
            R"("secondaryButtonActionStr":"onQuit","secondaryButtonStr":"quitInstallation",)"
            R"("showQuitConfirm":"true"},"errorCode":"206","errorParam":"https://127.0.0.1/x",)"
            R"("errorTitle":"dud.error.download.generic.title",)"
            R"("errorType":"dud.error.download.generic","lctData":{"enableLct":false,)"
            R"("lctConsentPrechecked":true},"moreInfoLink":""})");
  Json::Value second = lastCommandData("showErrorAlert");
  EXPECT_EQ(strings(second["errorFixes"]), (Strings{"checkNetwork", "checkProxy"}));
  EXPECT_EQ(second["additionalErrorDescription"], "dud.error.more");
  EXPECT_EQ(second["appendParamsAtEnd"], "true");
}

TEST_F(WorkflowViewCommandsTest, LogCollectionIsOfferedOnlyForListedErrorsWithAKnownCollector) {
  context.features.lctEnabled = true;
  context.features.lctErrorCodeList = "206|715";
  context.features.lctConsentPrechecked = false;
  EXPECT_EQ(view().buildLctData("206")["enableLct"], false) << "no collector manifest yet";
  context.features.lctManifestUrl = "https://127.0.0.1/lct/manifest.xml";
  EXPECT_EQ(view().buildLctData("206")["enableLct"], true);
  EXPECT_EQ(view().buildLctData("20")["enableLct"], false);
  EXPECT_EQ(view().buildLctData("")["enableLct"], false);
  EXPECT_EQ(view().buildLctData("206")["lctConsentPrechecked"], false);
}

TEST_F(WorkflowViewCommandsTest, QuitFeedbackOptionsByScreen) {
  const Strings early{"InstallerStuck", "TakingTooLong", "InstallDifferentApp", "ChangedMind",
                      "SomethingElse"};
  const Strings signIn{"NoZaruzID", "CantRememberZaruzID", "InstallDifferentApp", "ChangedMind",
                       "SomethingElse"};
  const Strings data{"NoDataCollected", "ChangedMind", "SomethingElse"};
  const Strings later{"InstallerStuck", "TakingTooLong", "ChangedMind", "SomethingElse"};
  const std::vector<std::pair<int, Strings>> rows = {
      {zzapp::NO_SCREEN, early},
      {zzapp::SPINNER_BEFORE_WELCOME_SCREEN, early},
      {zzapp::SPINNER_BETWEEN_WELCOME_VORIRO, early},
      {zzapp::VORIRO_SCREEN, signIn},
      {zzapp::SPINNER_BEFORE_VORIRO_TYPE3, early},
      {zzapp::SPINNER_AFTER_VORIRO_TYPE3, later},
      {zzapp::SPINNER_AFTER_VORIRO_SCREEN, later},
      {zzapp::SPINNER_BEFORE_WEBSSO_POLLING_SCREEN, early},
      {zzapp::SPINNER_AFTER_WEBSSO_POLLING_SCREEN, later},
      {zzapp::SURVEY_SCREEN, data},
      {zzapp::SPINNER_AFTER_SURVEY_SCREEN, later},
      {zzapp::GDPR_SCREEN, data},
      {zzapp::MAIN_SCREEN, later},
      {zzapp::LAUNCH_SCREEN, later},
      {zzapp::ELEVATION_PERMISSIONS_SCREEN, later},
  };
  for (const auto& [screen, options] : rows) {
    SCOPED_TRACE(screen);
    EXPECT_EQ(view().quitFeedbackOptions(screen), options);
  }

  struct Welcome {
    bool sso;
    bool elevation;
    Strings options;
  };
  const Welcome welcome[] = {
      {true, true,
       {"NoZaruzID", "CantRememberZaruzID", "DontKnowAdmin", "InstallDifferentApp",
        "SomethingElse"}},
      {true, false, signIn},
      {false, true,
       {"DontKnowAdmin", "NoPermissions", "InstallDifferentApp", "ChangedMind", "SomethingElse"}},
      {false, false, {"InstallDifferentApp", "ChangedMind", "SomethingElse"}},
  };
  for (const Welcome& row : welcome) {
    SCOPED_TRACE(std::to_string(row.sso) + std::to_string(row.elevation));
    context.mediator.clear();
    view().showWelcomeScreen(row.elevation, row.sso);
    manager().setCurrentScreen(zzapp::WELCOME_SCREEN);
    view().showQuitConfirmation();
    EXPECT_EQ(strings(lastCommandData("showQuitConfirmation")["feedbackOptions"]), row.options);
  }
}

TEST_F(WorkflowViewCommandsTest, QuitConfirmationDataAndItsRenderEvent) {
  context.features.lctEnabled = true;
  context.features.lctManifestUrl = "https://127.0.0.1/lct/manifest.xml";
  context.features.lctErrorCodeList = "715";
  context.ingestFake.subcategory = "SSO";
  manager().setCurrentScreen(zzapp::GDPR_SCREEN);
  view().showQuitConfirmation();
  EXPECT_EQ(commands(),
            (std::vector<Command>{
                {"showQuitConfirmation",
                 R"({"feedbackOptions":["NoDataCollected","ChangedMind","SomethingElse"],)"
                 R"("isMessageFromNative":"true","lctData":{"enableLct":true,)"
                 R"("lctConsentPrechecked":true},"showQuitConfirmationFeedback":true})"}}));
  EXPECT_EQ(ingestEvents(), Strings{"sendEvent(,SSO,render,feedback,,{})"});
}

TEST_F(WorkflowViewCommandsTest, WelcomeScreenRecordsTheScreenAndTheMediatorsFlags) {
  env.now = 1700000123;
  view().showWelcomeScreen(true, true);
  EXPECT_EQ(manager().currentScreen(), zzapp::WELCOME_SCREEN);
  EXPECT_EQ(context.screenStartTime.load(), 1700000123);
  EXPECT_TRUE(context.mediator.isElevationInfoShown);
  EXPECT_TRUE(context.mediator.isWebSSOMode);
  view().showWelcomeScreen(false, false);
  EXPECT_FALSE(context.mediator.isElevationInfoShown);
  EXPECT_FALSE(context.mediator.isWebSSOMode);
  EXPECT_EQ(commands(),
            (std::vector<Command>{
                {"showWelcomeScreen", R"({"showElevationInfo":true,"showSSOInfo":true})"},
                {"showWelcomeScreen", R"({"showElevationInfo":false,"showSSOInfo":false})"}}));
}

TEST_F(WorkflowViewCommandsTest, MainAndLaunchingScreensRecordTheirScreens) {
  context.ingestFake.update = true;
  view().showMainScreen();
  EXPECT_EQ(manager().currentScreen(), zzapp::MAIN_SCREEN);
  EXPECT_EQ(context.zozovFake.calls->list(), Strings{"sendServiceEvent(zov-window-load)"});
  EXPECT_EQ(ingestEvents(), Strings{"sendEvent(zov-window-load,DUD Update,render,screen,,{})"});
  view().showLaunchingScreen();
  EXPECT_EQ(manager().currentScreen(), zzapp::LAUNCH_SCREEN);
  EXPECT_EQ(commands(), (std::vector<Command>{{"showMainScreen", ""}, {"showLaunchingScreen", ""}}));
}

TEST_F(WorkflowViewCommandsTest, InstallCompleteWidgetIsSkippedForTwoLocalesOnly) {
  struct Row {
    const char* locale;
    bool sent;
  };
  const Row rows[] = {{"zh_CN", false}, {"zh_TW", false}, {"zh_HK", true},
                      {"en_US", true},  {"zh_cn", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    context.pageLocale = row.locale;
    context.mediator.clear();
    context.ingestFake.calls->clear();
    view().showInstallCompleteWidget("{}");
    EXPECT_EQ(commands().size(), row.sent ? 1u : 0u);
    if (row.sent) {
      EXPECT_EQ(commands().front(), (Command{"showInstallComplete", "{}"}));
    }
    EXPECT_EQ(ingestEvents(), Strings{"sendEvent(,UserSignals:ZOR-Installed,render,modal,,{})"});
  }
  EXPECT_EQ(logCount("Inside showInstallCompleteWidget. Skip showing installCompleteWidget for "
                     "restrictedLocales: zh_TW"),
            1);
}

TEST_F(WorkflowViewCommandsTest, ProxyAlertWaitsForTheUserAndAsksForTheProxyModeEvent) {
  EXPECT_TRUE(view().showProxyAlert(zzplatform::ProxyServer()));
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionWaitForUser);
  manager().setCurrentUIAction(zzapp::kUIActionNone);
  EXPECT_TRUE(manager().showProxyAlert());
  EXPECT_EQ(manager().currentUIAction(), zzapp::kUIActionWaitForUser);
  EXPECT_EQ(commands(), (std::vector<Command>{{"showProxyAlert", ""}, {"showProxyAlert", ""}}));
  // Each alert asks; the facade sends the event once per process.
  EXPECT_EQ(context.zozovFake.calls->count("sendProxyModeEvent"), 2);
  EXPECT_EQ(logCount("Inside showProxyAlert"), 2);
  EXPECT_EQ(logCount("No proxy asked for credentials in this process: what is typed answers none"), 1);
}

// The dialog names the proxy the typed pair will answer by its host and port
// alone: never the pair the setting may hold for it, never a path.
TEST_F(WorkflowViewCommandsTest, ProxyAlertNamesTheProxyThatAsks) {
  const struct {
    const char* prompted;  // the context's proxy for the prompt
    const char* data;      // the command's data
    const char* logged;    // "" for the warning of no proxy
  } rows[] = {
      {"http://127.0.0.1:3132", R"({"proxyHost":"127.0.0.1","proxyPort":"3132"})",
       "127.0.0.1 port 3132"},
      {"https://Proxy.Corp:8443", R"({"proxyHost":"Proxy.Corp","proxyPort":"8443"})",
       "Proxy.Corp port 8443"},
      {"http://[::1]:3128", R"({"proxyHost":"::1","proxyPort":"3128"})", "::1 port 3128"},
      {"", "", ""},
      // Not a proxy's identity: nothing of it reaches the page.
      {"http://user:secret@k.corp:3132", "", ""},
      {"http://k.corp:3132/path", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prompted);
    context.mediator.clear();
    context.promptedProxy = row.prompted;
    const int warnings =
        logCount("No proxy asked for credentials in this process: what is typed answers none");
    EXPECT_TRUE(manager().showProxyAlert());
    EXPECT_EQ(commands(), (std::vector<Command>{{"showProxyAlert", row.data}}));
    if (*row.logged) {
      EXPECT_EQ(logCount(std::string("The proxy credentials asked for are those of ") + row.logged), 1);
    } else {
      EXPECT_EQ(logCount("No proxy asked for credentials in this process: what is typed answers none"),
                warnings + 1);
    }
  }
  // A proxy that refused a view's load, noted by the view's side, is the one
  // the next prompt names; the prompt after it asks by the rule again.
  context.mediator.clear();
  context.promptedProxy = "http://127.0.0.1:3128";
  manager().noteProxyRefusal("http://127.0.0.1:3132");
  manager().handleError(212, 1);
  manager().showProxyAlert();
  EXPECT_EQ(commands(),
            (std::vector<Command>{{"showProxyAlert", R"({"proxyHost":"127.0.0.1","proxyPort":"3132"})"},
                                  {"showProxyAlert", R"({"proxyHost":"127.0.0.1","proxyPort":"3128"})"}}));

  // Handed a proxy with the setting's pair, the command still names it alone.
  context.mediator.clear();
  zzplatform::ProxyServer withPair;
  ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue("http://u:hunter2@k.corp:3132", &withPair));
  view().showProxyAlert(withPair);
  EXPECT_EQ(commands(), (std::vector<Command>{{"showProxyAlert", R"({"proxyHost":"k.corp","proxyPort":"3132"})"}}));
}

}  // namespace
