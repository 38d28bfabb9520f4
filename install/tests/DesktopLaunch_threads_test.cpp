// The launch of the desktop service and the desktop application end to end,
// in-process: the workflow's LAUNCH_ZUD, LAUNCH_ZOR and TERMINATE_ZOV steps
// with the real messaging wrapper and launcher against the testbed's
// stand-ins (the signed broker library, the desktop service with a scenario,
// the desktop application that reports its interface loaded), and the launch
// agent loaded through a recording runner at the end of the run.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/DesktopAppLaunchAgent.h"
#include "app/workflow/PostInstallStates.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/FakeWorkflowContext.h"
#include "core/ProcessUtils.h"
#include "core/tests/support/CodeSignFixture.h"
#include "install/VeviraWrapperHelper.h"
#include "install/ZORManager.h"
#include "install/tests/support/DesktopServiceStandIns.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

namespace zzinstall {
namespace {

namespace fs = std::filesystem;

const char* const kLaunchAppProgram =
    "Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app/Contents/MacOS/Zadarizizo";

class LaunchContext : public zzapp::testing::FakeWorkflowContext {
 public:
  zzapp::ZORManager* realZor = nullptr;
  zzapp::VeviraWrapperHelper* realVevira = nullptr;
  zzapp::ZORManager& zorManager() override { return *realZor; }
  zzapp::VeviraWrapperHelper& veviraWrapper() override { return *realVevira; }
};

class DesktopLaunchTest : public zevozo::testing::CodeSignFixture {
 protected:
  void SetUp() override {
    CodeSignFixture::SetUp();
    ASSERT_EQ(::mkdir(t.at("tmp").c_str(), 01777), 0);
    testing::placeDesktopServiceStandIns(t.at(testing::kStandInDesktopCommon));
    testing::placeStandInFile(zztestbed::BinaryDir() + "/testbed/zadarizizo/Zadarizizo",
                              t.at(kLaunchAppProgram), 0755);
    ASSERT_TRUE(fs::create_directories(t.at("zud-record")));
    std::ofstream(t.at("scenario.json"))
        << R"({"steps": [{"send": "vevira.SuiteMessage.vivo.apps.registrationAck"},
                         {"expect": "zz.test.hello", "timeoutMs": 60000}]})";
    // The console user's launch agent, as the desktop application's install
    // leaves it.
    ASSERT_TRUE(zzapp::DesktopAppLaunchAgent::targetUser(&user));
    unit = zzapp::DesktopAppLaunchAgent::unitPath(user);
    ASSERT_TRUE(fs::create_directories(fs::path(unit).parent_path()));
    std::ofstream(unit) << "[Service]\n";
  }

  zztestbed::ScopedEnv record{"ZADARIZIZO_ZUD_RECORD", (t.path() + "/zud-record").c_str()};
  zztestbed::ScopedEnv scenario{"ZADARIZIZO_ZUD_SCENARIO", (t.path() + "/scenario.json").c_str()};
  zztestbed::ScopedEnv appsLoaded{"ZADARIZIZO_APPS_LOADED_DELAY_MS", "0"};
  zztestbed::ScopedEnv consoleUser{"ZADARIZIZO_CONSOLE_USER", "nobody"};
  zzplatform::UserInfo user;
  std::string unit;
};

TEST_F(DesktopLaunchTest, TheServiceAndTheApplicationRunAndTheAgentLoadsAtTheEnd) {
  LaunchContext context;
  context.asyncInstall.supported = true;
  zzapp::testing::FakeWorkflowEnvironment environment;
  zzapp::WorkflowManager manager(context, environment.build());
  zzapp::PostInstallStates::registerHandlers(manager);
  manager.updateStatus([](zzapp::WorkflowStatusRecord& r) { r.zorUpdateAvailable = 1; });

  std::mutex mutex;
  std::vector<std::string> reinits;
  std::vector<std::string> appsBL;
  ZORManagerInputs in;
  in.state = [&manager] { return manager.state(); };
  in.setState = [&manager](int32_t s) { manager.setState(s); };
  in.sendWorkflowStatus = [&manager] { manager.sendWorkflowStatus(); };
  in.setDesktopAppLaunched = [&manager] { manager.setRelaunchForUnmountRequested(true); };
  in.isInAppInstaller = [&context] { return context.configXml.isInAppInstaller(); };
  in.isUpdate = [] { return false; };
  in.isDesktopAppProduct = [] { return false; };
  in.persistedWorkflowId = [](int kind) { return kind == 0 ? "{W0}" : "{W1}"; };
  in.deepLinkParams = [] { return std::map<std::string, std::string>{{"page", "a%20b"}}; };
  in.createProductXml = [&context](const std::string& path, bool addProdCode) {
    return context.configXml.createProductXml(path, true, addProdCode);
  };
  in.sendReinitMessage = [&](const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    reinits.push_back(name);
    return true;
  };
  in.windowDimensionsArgument = [&context] {
    return context.mediator.getWindowDimensionsArgument();
  };
  in.launch = [](const std::vector<std::string>& argv) {
    return zevozo::ProcessUtils::LaunchDetached(argv[0], argv, false);
  };
  in.appsLoadedWaitMs = 60000;
  auto zor = std::make_unique<ZORManager>(std::move(in));
  VeviraMessageHandlers handlers;
  handlers.appsUILoaded = [&zor] { zor->onAppsUILoaded(); };
  handlers.appsBLMessage = [&](int kind, const std::string& data) {
    std::lock_guard<std::mutex> lock(mutex);
    appsBL.push_back(std::to_string(kind) + ":" + data);
  };
  auto vevira = std::make_unique<VeviraWrapperHelper>(std::move(handlers));
  context.realZor = zor.get();
  context.realVevira = vevira.get();

  // LAUNCH_ZUD: the library is loaded and registered, the service started.
  manager.setState(zzapp::LAUNCH_ZUD);
  manager.runStep();
  EXPECT_EQ(manager.state(), zzapp::INSTALL_ASYNC_PRODUCT);
  // Queued until the service connects, then delivered.
  vevira->sendMessage("zz.test.hello", "hi");
  const std::string done = t.at("zud-record/done");
  ASSERT_TRUE(zztestbed::eventually([&] { return zztestbed::readFile(done) == "ok\n"; },
                                    std::chrono::seconds(60)))
      << zztestbed::readFile(done);
  EXPECT_EQ(zztestbed::readFile(t.at("zud-record/received")), "zz.test.hello|hi\n");
  // The service's message reaches the handler on the helper's own thread, which
  // may run after the service has written its record.
  EXPECT_TRUE(zztestbed::eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !appsBL.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(appsBL, (std::vector<std::string>{"0:"}));
    ASSERT_EQ(reinits.size(), 1u);
  }
  const auto serviceArgs = zztestbed::wholeLines(zztestbed::readFile(t.at("zud-record/argv")));
  ASSERT_EQ(serviceArgs.size(), 9u);
  EXPECT_EQ(serviceArgs[0], "--mode=BFDI");
  EXPECT_EQ(serviceArgs[4], "--helperBridgeName=" + reinits[0]);
  EXPECT_EQ(serviceArgs.back(), "--page=a b");
  EXPECT_NE(zztestbed::readFile(t.at("zud-record/productInfo.xml")).find("<product_info>"),
            std::string::npos);

  // LAUNCH_ZOR: hidden, then shown once the application reports it loaded.
  manager.setState(zzapp::LAUNCH_ZOR);
  manager.runStep();
  const std::string marker = t.at("tmp/zz-zadarizizo-launched.marker");
  // The visible start's own report ends the run as a launched application.
  ASSERT_TRUE(zztestbed::eventually(
      [&] { return zztestbed::wholeLines(zztestbed::readFile(marker)).size() == 2; },
      std::chrono::seconds(60)));
  const auto starts = zztestbed::wholeLines(zztestbed::readFile(marker));
  EXPECT_NE(starts[0].find(" --showwindow=false"), std::string::npos) << starts[0];
  EXPECT_NE(starts[0].find(" --zudPrelaunched=true"), std::string::npos) << starts[0];
  EXPECT_EQ(starts[1].find("--showwindow=false"), std::string::npos) << starts[1];
  EXPECT_NE(starts[1].find(" --dims=0:0:0:0:0"), std::string::npos) << starts[1];
  EXPECT_EQ(manager.state(), zzapp::TERMINATE_ZOV);

  // TERMINATE_ZOV: the launch agent, through the recording runner.
  manager.runStep();
  const auto waited = context.runner.waited();
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_EQ(waited[0], zzapp::DesktopAppLaunchAgent::loadCommand(user, unit));

  vevira.reset();
  zor.reset();
}

}  // namespace
}  // namespace zzinstall
