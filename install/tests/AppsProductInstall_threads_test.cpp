// The product install through the desktop application's apps logic end to
// end, in-process: the workflow from LAUNCH_ZUD to POST_PRODUCT_INSTALL with
// the real messaging wrapper, desktop-service launcher and both product
// install managers, against the testbed's signed broker library and the
// desktop service stand-in playing the apps logic from a scenario. The
// scenarios wait for "zz.test.go", which the test sends once the workflow
// sits in INSTALLING_PRODUCT, so that no status races the workflow's step.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "app/workflow/PostInstallStates.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/FakeWorkflowContext.h"
#include "core/ProcessUtils.h"
#include "core/tests/support/CodeSignFixture.h"
#include "install/AsyncProductInstallManager.h"
#include "install/ProductInstallManager.h"
#include "install/VeviraWrapperHelper.h"
#include "install/ZORManager.h"
#include "install/tests/support/DesktopServiceStandIns.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TestFiles.h"

namespace zzinstall {
namespace {

using AppsStrings = std::vector<std::string>;

constexpr const char* kAppsRegister = "vevira.SuiteMessage.vivo.apps.registerForStatusMessages";
constexpr const char* kAppsDeregister =
    "vevira.SuiteMessage.vivo.apps.deregisterForStatusMessages";
constexpr const char* kAppsConfirmAction = "vevira.SuiteMessage.vivo.apps.confirmAppAction";
constexpr const char* kAppsPerformAction = "vevira.SuiteMessage.vivo.apps.performAppAction";
constexpr const char* kAppsGo = "zz.test.go";

// A scenario step that sends one status of the apps logic.
Json::Value AppsStatusStep(const std::string& status, const std::string& extra = "") {
  Json::Value step;
  step["send"] = kVeviraStatus;
  step["data"] = "<response><prodCode>{{PRODCode}}</prodCode><status><command>install</command>"
                 "<status>" + status + "</status>" + extra + "</status></response>";
  return step;
}

Json::Value AppsProgress(const std::string& status, int percent) {
  return AppsStatusStep(status, "<totalProgressPercent>" + std::to_string(percent) +
                                    "</totalProgressPercent>");
}

Json::Value AppsDeploymentStep(const std::string& type, const std::string& progress = "") {
  Json::Value step;
  step["send"] = kVeviraProductDeploymentEvent;
  step["data"] = "<message><productCode>ASYNC</productCode><eventType>" + type + "</eventType>" +
                 (progress.empty() ? "" : "<progress>" + progress + "</progress>") + "</message>";
  return step;
}

// Marks a step as one of the first pass only (a retry skips it).
Json::Value AppsOnce(Json::Value step) {
  step["once"] = true;
  return step;
}

Json::Value AppsExpect(const std::string& name, const AppsStrings& data = {}) {
  Json::Value step;
  step["expect"] = name;
  step["timeoutMs"] = 60000;
  for (const std::string& d : data) step["data"].append(d);
  return step;
}

class AppsInstallContext : public zzapp::testing::FakeWorkflowContext {
 public:
  zzapp::ZORManager* realZor = nullptr;
  zzapp::VeviraWrapperHelper* realVevira = nullptr;
  zzapp::ProductInstallManager* realProductInstall = nullptr;
  zzapp::AsyncProductInstallManager* realAsyncInstall = nullptr;
  zzapp::ZORManager& zorManager() override { return *realZor; }
  zzapp::VeviraWrapperHelper& veviraWrapper() override { return *realVevira; }
  zzapp::ProductInstallManager& productInstallManager() override { return *realProductInstall; }
  zzapp::AsyncProductInstallManager& asyncProductInstallManager() override {
    return *realAsyncInstall;
  }
};

class AppsProductInstallTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    CodeSignFixture::SetUp();
    ASSERT_EQ(::mkdir(t.at("tmp").c_str(), 01777), 0);
    testing::placeDesktopServiceStandIns(t.at(testing::kStandInDesktopCommon));
    ASSERT_EQ(::mkdir(t.at("zud-record").c_str(), 0755), 0);
    context.configXml.setValue("prodCode", "PRODX");
    context.configXml.setValue("version", "3.1");
    context.configXml.setValue("productName", "Prod X");
    context.configXml.setValue("isInAppInstaller", "true");
  }

  void TearDown() override {
    // Messages stop reaching the managers first; the managers' waiting
    // threads still send through the wrapper while they stop.
    {
      std::lock_guard<std::mutex> lock(handlersMutex);
      handlersOpen = false;
    }
    productInstall.reset();
    asyncInstall.reset();
    vevira.reset();
    zor.reset();
    manager.reset();
    CodeSignFixture::TearDown();
  }

  // The workflow and the real services; the desktop application this run
  // installs has version `ruvVersion` (5.1 and later: asynchronous installs).
  // `tune` may shorten the product install manager's waits.
  void start(const Json::Value& scenarioJson, const std::string& ruvVersion,
             const std::function<void(ProductInstallManager::Options&)>& tune = {}) {
    std::ofstream(t.at("scenario.json")) << scenarioJson.toStyledString();
    manager = std::make_unique<zzapp::WorkflowManager>(context, environment.build());
    zzapp::PostInstallStates::registerHandlers(*manager);
    manager->updateStatus([](zzapp::WorkflowStatusRecord& r) { r.zorUpdateAvailable = 1; });

    zzapp::WorkflowManager* workflow = manager.get();
    ZORManagerInputs in;
    in.state = [workflow] { return workflow->state(); };
    in.setState = [workflow](int32_t s) { workflow->setState(s); };
    in.sendWorkflowStatus = [workflow] { workflow->sendWorkflowStatus(); };
    in.isInAppInstaller = [this] { return context.configXml.isInAppInstaller(); };
    in.isUpdate = [] { return false; };
    in.isDesktopAppProduct = [] { return false; };
    in.persistedWorkflowId = [](int kind) { return kind == 0 ? "{W0}" : "{W1}"; };
    in.deepLinkParams = [] { return std::map<std::string, std::string>{}; };
    in.createProductXml = [this](const std::string& path, bool addProdCode) {
      return context.configXml.createProductXml(path, true, addProdCode);
    };
    in.sendReinitMessage = [](const std::string&) { return true; };
    in.launch = [](const std::vector<std::string>& argv) {
      return zevozo::ProcessUtils::LaunchDetached(argv[0], argv, false);
    };
    zor = std::make_unique<ZORManager>(std::move(in));

    ProductInstallManager::Options productOptions;
    productOptions.workflow = [workflow] { return workflow; };
    productOptions.setCloseButtonEnabled = [this](bool enabled) {
      std::lock_guard<std::mutex> lock(closeButtonMutex);
      closeButton.push_back(enabled);
    };
    if (tune) tune(productOptions);
    productInstall = std::make_unique<ProductInstallManager>(std::move(productOptions));
    AsyncProductInstallManager::Options asyncOptions;
    asyncOptions.workflow = [workflow] { return workflow; };
    asyncOptions.ruvVersion = [ruvVersion] { return ruvVersion; };
    asyncInstall = std::make_unique<AsyncProductInstallManager>(std::move(asyncOptions));

    VeviraMessageHandlers handlers;
    handlers.appsBLMessage = [this](int kind, const std::string& data) {
      std::lock_guard<std::mutex> lock(handlersMutex);
      if (handlersOpen) productInstall->processAppsBLMsg(kind, data);
    };
    handlers.productDeploymentEvent = [this](const std::string& data) {
      std::lock_guard<std::mutex> lock(handlersMutex);
      if (handlersOpen) asyncInstall->handleProductDeploymentEvent(data);
    };
    vevira = std::make_unique<VeviraWrapperHelper>(std::move(handlers));
    context.realZor = zor.get();
    context.realVevira = vevira.get();
    context.realProductInstall = productInstall.get();
    context.realAsyncInstall = asyncInstall.get();
  }

  // LAUNCH_ZUD (the service starts) and INSTALL_ASYNC_PRODUCT (registration).
  void launchAndRegister() {
    manager->setState(zzapp::LAUNCH_ZUD);
    manager->runStep();
    ASSERT_EQ(manager->state(), zzapp::INSTALL_ASYNC_PRODUCT);
    manager->runStep();
  }

  // INSTALL_PRODUCT: the workflow waits in INSTALLING_PRODUCT; then the
  // scenario goes on.
  void enterProductInstall() {
    ASSERT_TRUE(zztestbed::eventually([&] { return manager->state() == zzapp::INSTALL_PRODUCT; },
                                      std::chrono::seconds(60)))
        << manager->state();
    manager->runStep();
    ASSERT_EQ(manager->state(), zzapp::INSTALLING_PRODUCT);
    vevira->sendMessage(kAppsGo, "");
  }

  bool reaches(int32_t state) {
    return zztestbed::eventually([&] { return manager->state() == state; },
                                 std::chrono::seconds(60));
  }

  // What a failed wait shows: the state and what the service received.
  std::string whereItStands() {
    return "state " + std::to_string(manager->state()) + ", the service received:\n" +
           zztestbed::readFile(t.at("zud-record/received"));
  }

  // The service's result, once it has ended.
  std::string serviceResult() {
    const std::string done = t.at("zud-record/done");
    zztestbed::eventually([&] { return zztestbed::pathExists(done); }, std::chrono::seconds(60));
    return zztestbed::readFile(done);
  }

  // The names of the messages the service received, in order.
  AppsStrings serviceReceived() {
    AppsStrings names;
    for (const std::string& line : zztestbed::wholeLines(zztestbed::readFile(t.at("zud-record/received")))) {
      if (line.rfind("vevira.", 0) == 0 || line.rfind("zz.", 0) == 0)
        names.push_back(line.substr(0, line.find('|')));
    }
    return names;
  }

  // Waits for the dialog the page was last asked to show.
  std::string shownAlert() {
    std::string alert;
    zztestbed::eventually(
        [&] {
          for (const auto& [name, data] : context.mediator.viewCommands())
            if (name == "showErrorAlert") alert = data;
          return !alert.empty();
        },
        std::chrono::seconds(60));
    return alert;
  }

  // The user's answer to a dialog, applied by one step of the workflow. That step looks
  // at the state again once it has sent the answer on: a scenario that goes
  // on after an answer waits for the test's go, or a quick service would have
  // the install done in time for that same step to run the next state.
  void answer(int32_t action) {
    manager->setCurrentUIAction(action);
    manager->runStep();
  }

  // Whether the no-progress error was reported for this reason.
  bool reportedNoProgress(const std::string& reason) {
    // Reported after the state changed.
    return zztestbed::eventually(
        [&] {
          for (const std::string& call : context.ingestFake.calls->list())
            if (call.find(",711,roz," + reason + ",") != std::string::npos) return true;
          return false;
        },
        std::chrono::seconds(60));
  }

  // The product progress page commands, as "name:data".
  AppsStrings productPage() const {
    AppsStrings out;
    for (const auto& [name, data] : context.mediator.viewCommands()) {
      if (name == "updateProductProgress" || name == "updateProductExtractProgress" ||
          name == "updateAsyncProgress")
        out.push_back(name + ":" + data);
    }
    return out;
  }

  zztestbed::ScopedEnv record{"ZADARIZIZO_ZUD_RECORD", (t.path() + "/zud-record").c_str()};
  zztestbed::ScopedEnv scenario{"ZADARIZIZO_ZUD_SCENARIO", (t.path() + "/scenario.json").c_str()};
  AppsInstallContext context;
  zzapp::testing::FakeWorkflowEnvironment environment;
  std::unique_ptr<zzapp::WorkflowManager> manager;
  std::unique_ptr<ZORManager> zor;
  std::unique_ptr<ProductInstallManager> productInstall;
  std::unique_ptr<AsyncProductInstallManager> asyncInstall;
  std::unique_ptr<VeviraWrapperHelper> vevira;
  std::mutex handlersMutex;
  bool handlersOpen = true;
  std::mutex closeButtonMutex;
  std::vector<bool> closeButton;
};

TEST_F(AppsProductInstallTest, TheStatusesCarryTheInstallToItsEnd) {
  Json::Value s;
  s["untilDeregister"] = true;
  s["steps"].append(AppsExpect(kAppsGo));
  s["steps"].append(AppsStatusStep("Waiting", "<cancelable>false</cancelable>"));
  s["steps"].append(AppsProgress("inProgress", 40));
  s["steps"].append(AppsStatusStep("Extracting"));
  s["steps"].append(AppsProgress("Finsihing", 90));
  s["steps"].append(AppsStatusStep("Completed"));
  start(s, "5.0");
  launchAndRegister();
  // 5.0 installs no asynchronous products: straight to the product.
  EXPECT_EQ(manager->state(), zzapp::INSTALL_PRODUCT);
  enterProductInstall();

  ASSERT_TRUE(reaches(zzapp::POST_PRODUCT_INSTALL)) << whereItStands();
  EXPECT_EQ(serviceResult(), "ok\n");
  EXPECT_EQ(serviceReceived(), (AppsStrings{kAppsRegister, kAppsGo, kAppsDeregister}));
  EXPECT_EQ(productPage(), (AppsStrings{"updateProductProgress:40",
                                        "updateProductExtractProgress:",
                                        "updateProductProgress:90"}));
  std::lock_guard<std::mutex> lock(closeButtonMutex);
  EXPECT_EQ(closeButton, (std::vector<bool>{false, true, true, true, true}));
}

TEST_F(AppsProductInstallTest, TheServicesAsynchronousInstallComesFirst) {
  Json::Value s;
  s["untilDeregister"] = true;
  // The events count only once the workflow waits for them, which it does
  // before it registers.
  s["steps"].append(AppsExpect(kAppsRegister));
  s["steps"].append(AppsDeploymentStep("Start"));
  s["steps"].append(AppsDeploymentStep("Progress", "50"));
  s["steps"].append(AppsDeploymentStep("End"));
  s["steps"].append(AppsExpect(kAppsGo));
  s["steps"].append(AppsProgress("inProgress", 100));
  start(s, "5.1");
  launchAndRegister();
  enterProductInstall();

  ASSERT_TRUE(reaches(zzapp::POST_PRODUCT_INSTALL)) << whereItStands();
  EXPECT_EQ(serviceResult(), "ok\n");
  EXPECT_EQ(productPage(),
            (AppsStrings{"updateAsyncProgress:55", "updateProductProgress:100"}));
  EXPECT_EQ(serviceReceived(), (AppsStrings{kAppsRegister, kAppsGo, kAppsDeregister}));
}

TEST_F(AppsProductInstallTest, AConflictingProcessIsAnsweredAndTheInstallGoesOn) {
  Json::Value s;
  s["untilDeregister"] = true;
  s["steps"].append(AppsExpect(kAppsGo));
  s["steps"].append(AppsProgress("inProgress", 20));
  s["steps"].append(AppsStatusStep(
      "needConfirmation",
      "<confirmationDetails><confirmationID>cid-9</confirmationID>"
      "<confirmationVersion>4</confirmationVersion>"
      "<confirmationType>ConflictingProcess</confirmationType>"
      "<confirmationBody><conflictingProcessesList>Alpha, Beta</conflictingProcessesList>"
      "</confirmationBody>"
      "<confirmationButtons><value>quit</value><id>q-1</id></confirmationButtons>"
      "<confirmationButtons><value>continue</value><id>c-2</id></confirmationButtons>"
      "</confirmationDetails>"));
  s["steps"].append(AppsExpect(
      kAppsConfirmAction,
      {"<confirmationPRODCode>{{PRODCode}}</confirmationPRODCode>",
       "<confirmationType>ConflictingProcess</confirmationType>",
       "<confirmationVersion>4</confirmationVersion>", "<confirmationValue>c-2</confirmationValue>",
       "<confirmationID>cid-9</confirmationID>", "<command>conflict</command>",
       "<prodCode>{{PRODCode}}</prodCode>", "<version>3.1</version>"}));
  // The test's go after the answer: see answer().
  s["steps"].append(AppsExpect(kAppsGo));
  s["steps"].append(AppsProgress("inProgress", 60));
  s["steps"].append(AppsStatusStep("Completed"));
  start(s, "5.0");
  launchAndRegister();
  enterProductInstall();

  // The conflicting-process dialog waits for the user.
  const std::string alert = shownAlert();
  EXPECT_NE(alert.find("\"errorType\":\"dud.error.product.conflictingProcess\""),
            std::string::npos)
      << alert;
  EXPECT_NE(alert.find("\"errorParam\":\"Alpha, Beta\""), std::string::npos) << alert;
  EXPECT_EQ(manager->state(), zzapp::INSTALLING_PRODUCT);

  // The user's continue reaches the workflow as a retry.
  answer(zzapp::kUIActionRetry);
  vevira->sendMessage(kAppsGo, "");

  ASSERT_TRUE(reaches(zzapp::POST_PRODUCT_INSTALL)) << whereItStands();
  EXPECT_EQ(serviceResult(), "ok\n");
  EXPECT_EQ(serviceReceived(),
            (AppsStrings{kAppsRegister, kAppsGo, kAppsConfirmAction, kAppsGo, kAppsDeregister}));
  EXPECT_EQ(productPage(), (AppsStrings{"updateProductProgress:20", "updateProductProgress:60"}));
}

// A failed install: the user's retry starts the apps logic's install over,
// and the user's quit cancels it.
Json::Value AppsFailingScenario() {
  Json::Value s;
  s["untilDeregister"] = true;
  // Expected on the rerun too: the test's go after the answer (see answer()).
  s["steps"].append(AppsExpect(kAppsGo));
  s["steps"].append(AppsProgress("inProgress", 30));
  s["steps"].append(AppsOnce(AppsStatusStep(
      "Failed", "<errorDetails><errorCode>120</errorCode></errorDetails>")));
  Json::Value hold;
  hold["hold"] = 60000;
  s["steps"].append(AppsOnce(hold));
  s["steps"].append(AppsStatusStep("Completed"));
  return s;
}

TEST_F(AppsProductInstallTest, ARetryAfterAFailureStartsTheInstallOver) {
  start(AppsFailingScenario(), "5.0");
  launchAndRegister();
  enterProductInstall();
  EXPECT_NE(shownAlert().find("\"errorType\":\"dud.error.product.diskSpace\""),
            std::string::npos);

  answer(zzapp::kUIActionRetry);
  vevira->sendMessage(kAppsGo, "");

  ASSERT_TRUE(reaches(zzapp::POST_PRODUCT_INSTALL)) << whereItStands();
  EXPECT_EQ(serviceResult(), "ok\n");
  EXPECT_EQ(serviceReceived(),
            (AppsStrings{kAppsRegister, kAppsGo, kAppsPerformAction, kAppsGo, kAppsDeregister}));
  EXPECT_NE(zztestbed::readFile(t.at("zud-record/received")).find("<command>install</command>"),
            std::string::npos);
  EXPECT_EQ(productPage(), (AppsStrings{"updateProductProgress:30", "updateProductProgress:30"}));
}

TEST_F(AppsProductInstallTest, QuittingAfterAFailureCancelsTheInstall) {
  start(AppsFailingScenario(), "5.0");
  launchAndRegister();
  enterProductInstall();
  shownAlert();

  answer(zzapp::kUIActionQuit);

  EXPECT_EQ(manager->state(), zzapp::TERMINATE_ZOV);
  EXPECT_EQ(serviceResult(), "ok\n");
  EXPECT_EQ(serviceReceived(), (AppsStrings{kAppsRegister, kAppsGo, kAppsPerformAction}));
  EXPECT_NE(zztestbed::readFile(t.at("zud-record/received")).find("<command>cancel</command>"),
            std::string::npos);
}

TEST_F(AppsProductInstallTest, ASilentAppsLogicEndsInTheNoProgressError) {
  Json::Value s;
  s["untilDeregister"] = true;
  s["steps"] = Json::Value(Json::arrayValue);
  start(s, "5.0", [](ProductInstallManager::Options& o) {
    o.responseWait = std::chrono::milliseconds(200);
  });
  launchAndRegister();
  enterProductInstall();

  ASSERT_TRUE(reaches(zzapp::PRODUCT_INSTALL_ERROR));
  EXPECT_TRUE(reportedNoProgress("progress-timeout"));
  EXPECT_EQ(serviceResult(), "ok\n");
  EXPECT_EQ(serviceReceived(), (AppsStrings{kAppsRegister, kAppsGo, kAppsDeregister}));
}

TEST_F(AppsProductInstallTest, AnUnansweredRegistrationEndsInTheNoProgressError) {
  Json::Value s;
  s["register"] = "silent";
  s["untilDeregister"] = true;
  s["steps"] = Json::Value(Json::arrayValue);
  start(s, "5.0", [](ProductInstallManager::Options& o) {
    o.ackWait = std::chrono::milliseconds(50);
    o.registerResends = 2;
  });
  launchAndRegister();

  ASSERT_TRUE(reaches(zzapp::PRODUCT_INSTALL_ERROR));
  EXPECT_TRUE(reportedNoProgress("registerAck-timeout"));
  // Sent once and again twice, and never given up.
  const AppsStrings registers{kAppsRegister, kAppsRegister, kAppsRegister};
  EXPECT_TRUE(zztestbed::eventually([&] { return serviceReceived() == registers; },
                                    std::chrono::seconds(60)))
      << zztestbed::readFile(t.at("zud-record/received"));
}

}  // namespace
}  // namespace zzinstall
