// The states after the desktop application's install: the hand-over from the
// child to the parent, the silent end, the desktop service and product states,
// the launches, the launch agent's loader and reading the offline layout's
// application information file.

#include "app/workflow/PostInstallStates.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/DesktopAppLaunchAgent.h"
#include "app/workflow/WorkflowManager.h"
#include "app/tests/support/FakeWorkflowContext.h"
#include "app/tests/support/InstallerLocksTestRoot.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"

namespace zzapp {
namespace {

using testing::FakeWorkflowContext;
using testing::FakeWorkflowEnvironment;

// A private root and lock keys (the parent takes the desktop application's
// installation lock), a fake context and a manager with the handlers.
class PostInstallTest : public testing::InstallerLocksTestRoot {
 protected:
  // `keys` is inherited, so it is copied after the base's SetUp, and before manager() first calls
  // env.build().
  void SetUp() override {
    InstallerLocksTestRoot::SetUp();
    env.keyIds = keys;
  }
  // The manager goes first, because it can still hold the installation lock that lives in the root
  // the base then takes down.
  void TearDown() override {
    manager_.reset();
    InstallerLocksTestRoot::TearDown();
  }

  // Built on first use, so a test can prepare the context and the environment beforehand. After
  // destroyManager() the next call builds a new manager on the same context and environment, whose
  // recorded calls stay until the test clears them.
  WorkflowManager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<WorkflowManager>(context, env.build());
      PostInstallStates::registerHandlers(*manager_);
    }
    return *manager_;
  }
  // Drops what the manager itself keeps, such as status, progress, screen and locks, so that the
  // next table row starts without it.
  void destroyManager() { manager_.reset(); }

  // Runs one step in `state` and returns the state it left the workflow in.
  int32_t stepFrom(int32_t state) {
    manager().setState(state);
    manager().runStep();
    return manager().state();
  }

  std::vector<std::string> commandNames() const { return context.commandNames(); }
  int zorCalls() const { return static_cast<int>(context.zor.calls.list().size()); }

  // The manager works on this object and not on a copy: tests change its fields between steps and
  // expect the next step to follow. It is declared before manager_, so it is destroyed after it.
  FakeWorkflowContext context;
  FakeWorkflowEnvironment env;

 private:
  std::unique_ptr<WorkflowManager> manager_;
};

// --- Silent runs ---------------------------------------------------------------------

TEST_F(PostInstallTest, SilentAdministratorRunEndsWithSuccessAfterTheInstall) {
  // The ESD mode makes the admin state call installAsyncProducts. The child test further down
  // leaves the mode unset and expects no such call.
  context.root = true;
  context.silent = true;
  context.mode = kInstallModeEsd;

  // One manager walks through three states here: admin, parent, termination. A silent run has no
  // second process to hand over to, so the same run goes on as the parent.
  EXPECT_EQ(stepFrom(POST_RUV_INSTALL_ADMIN), POST_RUV_INSTALL_PARENT);
  EXPECT_EQ(manager().status().progress, 100.0f);
  EXPECT_EQ(context.asyncInstall.calls.list(), std::vector<std::string>{"installAsyncProducts"});
  EXPECT_TRUE(context.installHelperFake.calls.list().empty()) << "no install helper when silent";

  manager().runStep();  // POST_RUV_INSTALL_PARENT
  EXPECT_EQ(env.stdoutText(), "Installation successful.\n");
  EXPECT_EQ(manager().state(), TERMINATE_ZOV);
  EXPECT_EQ(context.helperTool.calls.list(),
            std::vector<std::string>{"reBlessHelperToolUsingZOV"});
  EXPECT_EQ(context.ingestFake.calls->count("sendEvent(,DUD Install,success,install,,{})"), 1);

  // The stop request comes from this third step; reaching TERMINATE_ZOV in the step before has
  // only set the state.
  manager().runStep();  // TERMINATE_ZOV
  EXPECT_TRUE(context.isStopRequested());
  EXPECT_EQ(manager().errorCode(), 0);

  // Nothing of the desktop service, the install helper, the sign-in or the
  // launch agent.
  EXPECT_EQ(zorCalls(), 0);
  EXPECT_TRUE(context.vevira.calls.list().empty());
  EXPECT_TRUE(context.installHelperFake.calls.list().empty());
  EXPECT_TRUE(context.profile.calls.list().empty());
  EXPECT_TRUE(context.runner.waited().empty());
  EXPECT_TRUE(context.runner.detached().empty());
  EXPECT_EQ(context.survey.calls.count("submitSurveyAnswers"), 0);
}

// Each row gets its own context, environment and manager, so the fixture's own are unused here.
// The success line and TERMINATE_ZOV are expected in all three rows; what varies is whether the
// helper tool is called and whether a failure is logged.
TEST_F(PostInstallTest, SilentParentByMode) {
  struct Case {
    bool vuz;
    int reBlessResult;
    int reBlessCalls;
    int failureLines;
  };
  const Case cases[] = {
      {false, kReBlessDone, 1, 0},
      // The re-bless result is only logged: the run still succeeds.
      {false, kReBlessNotSupported, 1, 1},
      {true, kReBlessDone, 0, 0},  // VUZ runs leave the helper tool alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "vuz " << c.vuz << " result " << c.reBlessResult);
    FakeWorkflowContext ctx;
    FakeWorkflowEnvironment fakeEnv;
    fakeEnv.keyIds = keys;
    ctx.root = true;
    ctx.silent = true;
    ctx.vuz = c.vuz;
    ctx.helperTool.reBlessResult = c.reBlessResult;
    // Counted as a difference, so that the line logged by the second row does not count against
    // the third, which expects 0.
    const int failuresBefore = logCount("Failed to bless helper tool using ZOV");
    WorkflowManager m(ctx, fakeEnv.build());
    PostInstallStates::registerHandlers(m);
    m.setState(POST_RUV_INSTALL_PARENT);
    m.runStep();
    EXPECT_EQ(fakeEnv.stdoutText(), "Installation successful.\n");
    EXPECT_EQ(m.state(), TERMINATE_ZOV);
    EXPECT_EQ(ctx.helperTool.calls.count("reBlessHelperToolUsingZOV"), c.reBlessCalls);
    EXPECT_EQ(logCount("Failed to bless helper tool using ZOV") - failuresBefore, c.failureLines);
    EXPECT_TRUE(ctx.installHelperFake.calls.list().empty());
    EXPECT_TRUE(ctx.profile.calls.list().empty());
    EXPECT_TRUE(ctx.zor.calls.list().empty());
  }
}

// --- The hand-over from the child to the parent --------------------------------------

TEST_F(PostInstallTest, ChildHandsTheWorkflowToTheParentThenEndsItsOwnRun) {
  // Two managers stand for the two processes, and the test carries the packet between them by
  // hand. Whether the install helper started travels in the status as installHelperLaunched: with
  // 1 the parent makes one handshake, with 0 it makes none.
  struct Case {
    bool helperStarts;
    uint8_t launchedFlag;
    int handshakes;
  };
  const Case cases[] = {{true, 1, 1}, {false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "helper starts " << c.helperStarts);
    FakeWorkflowContext child;
    FakeWorkflowEnvironment childEnv;
    childEnv.keyIds = keys;
    child.child = true;
    child.root = true;
    child.installHelperFake.launchResult = c.helperStarts;
    WorkflowManager childManager(child, childEnv.build());
    PostInstallStates::registerHandlers(childManager);

    FakeWorkflowContext parent;
    FakeWorkflowEnvironment parentEnv;
    parentEnv.keyIds = keys;
    parent.stub = true;  // the parent's road after the hand-over is not this test's
    WorkflowManager parentManager(parent, parentEnv.build());
    PostInstallStates::registerHandlers(parentManager);
    // The parent starts in an earlier state, so that POST_RUV_INSTALL_PARENT below can only have
    // come from the received status.
    parentManager.setState(INSTALLING_RUV);

    childManager.setState(POST_RUV_INSTALL_ADMIN);
    childManager.runStep();
    EXPECT_EQ(child.installHelperFake.calls.list(),
              std::vector<std::string>{"launchInstallHelper(install-helper-channel)"});
    // The child's own state and the state it sent differ on purpose: the child is at its end while
    // the packet names the parent's next step.
    EXPECT_EQ(childManager.state(), TERMINATE_ZOV);
    EXPECT_TRUE(child.asyncInstall.calls.list().empty()) << "not an offline layout";

    // Exactly one status went out, and it names the parent's state.
    const auto packets = child.gateway.packets();
    // A fatal check, because packets[0] is read next.
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].first, kPacketWorkflowStatus);
    // The payload is passed on exactly as the child sent it, so state, progress and flag are
    // checked through both the writing and the reading of the packet.
    ASSERT_TRUE(parentManager.receiveWorkflowStatus(packets[0].second));
    const WorkflowStatusRecord received = parentManager.status();
    EXPECT_EQ(received.state, POST_RUV_INSTALL_PARENT);
    EXPECT_EQ(received.progress, 100.0f);
    EXPECT_EQ(received.installHelperLaunched, c.launchedFlag);

    // The child's own end is never sent: the parent goes on.
    childManager.runStep();
    EXPECT_TRUE(child.isStopRequested());
    EXPECT_EQ(child.gateway.packets().size(), 1u);

    parentManager.runStep();
    EXPECT_EQ(parent.installHelperFake.calls.count("handshake(install-helper-channel)"),
              c.handshakes);
    EXPECT_EQ(parentManager.state(), LAUNCH_ZOR);
    EXPECT_FALSE(parent.isStopRequested());
  }
}

// A stub goes straight to LAUNCH_ZOR without touching the profile. The other kind hands over the
// proxy credentials, fetches the profile and goes to LAUNCH_ZUD. A failed handshake costs one log
// line and changes neither road.
TEST_F(PostInstallTest, ParentAfterTheHandOver) {
  struct Case {
    bool stub;
    bool handshakeWorks;
    int32_t next;
    int profileCalls;
  };
  const Case cases[] = {
      {false, true, LAUNCH_ZUD, 2},
      {false, false, LAUNCH_ZUD, 2},  // the run goes on without the install helper
      {true, true, LAUNCH_ZOR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stub " << c.stub << " handshake " << c.handshakeWorks);
    context.stub = c.stub;
    context.installHelperFake.handshakeResult = c.handshakeWorks;
    // The context outlives the rows while the manager does not, so the recorded calls are cleared
    // by hand.
    context.installHelperFake.calls.clear();
    context.profile.calls.clear();
    context.setProxyCredentials({"proxy-user", "proxy-secret", true});
    const int failuresBefore = logCount("Failed to handshake with Install Helper");
    EXPECT_EQ(stepFrom(POST_RUV_INSTALL_PARENT), c.next);
    EXPECT_EQ(context.installHelperFake.calls.list(),
              std::vector<std::string>{"handshake(install-helper-channel)"});
    EXPECT_EQ(logCount("Failed to handshake with Install Helper") - failuresBefore,
              c.handshakeWorks ? 0 : 1);
    EXPECT_EQ(context.profile.calls.list().size(), static_cast<size_t>(c.profileCalls));
    if (c.profileCalls > 0) {
      // The list comparison fixes the order: the credentials have to be set before the profile is
      // requested.
      EXPECT_EQ(context.profile.calls.list(),
                (std::vector<std::string>{"setProxyCredentials",
                                          "storeDeviceTokenAndGetUserProfile"}));
      EXPECT_EQ(context.profile.lastSetCredentials.userName, "proxy-user");
      // Asked of the manager that ran the step, so this has to stand before destroyManager().
      EXPECT_TRUE(manager().installerLocks().holdsRuvInstallationLock());
    }
    EXPECT_TRUE(env.stdoutText().empty());
    destroyManager();
  }
}

// --- Desktop service and product states -------------------------------------------------

TEST_F(PostInstallTest, LaunchZudByAsyncSupportUpdateAndInApp) {
  // All eight combinations of one rule: the service starts if the installer is in-app, or if async
  // install is supported and an update is available. So {true, false, false} goes to
  // POST_PRODUCT_INSTALL, while {true, false, true} starts the service.
  struct Case {
    bool asyncSupported;
    bool zorUpdateAvailable;
    bool inApp;
    int32_t next;
    bool serviceStarted;
  };
  const Case cases[] = {
      {false, false, false, POST_PRODUCT_INSTALL, false},
      {false, true, false, POST_PRODUCT_INSTALL, false},
      {true, false, false, POST_PRODUCT_INSTALL, false},
      {true, true, false, INSTALL_ASYNC_PRODUCT, true},
      {false, false, true, INSTALL_ASYNC_PRODUCT, true},
      {false, true, true, INSTALL_ASYNC_PRODUCT, true},
      {true, false, true, INSTALL_ASYNC_PRODUCT, true},
      {true, true, true, INSTALL_ASYNC_PRODUCT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "async " << c.asyncSupported << " update "
                                      << c.zorUpdateAvailable << " inApp " << c.inApp);
    context.asyncInstall.supported = c.asyncSupported;
    context.configXml.setValue("isInAppInstaller", c.inApp ? "true" : "false");
    context.zor.calls.clear();
    context.mediator.clear();
    // The flag is part of the manager's status and is lost with the manager, so it is set again
    // for the one this row builds.
    manager().updateStatus(
        [&c](WorkflowStatusRecord& r) { r.zorUpdateAvailable = c.zorUpdateAvailable ? 1 : 0; });
    EXPECT_EQ(stepFrom(LAUNCH_ZUD), c.next);
    EXPECT_EQ(context.zor.calls.count("launchZUD"), c.serviceStarted ? 1 : 0);
    EXPECT_EQ(commandNames(), c.serviceStarted ? std::vector<std::string>{"updateZudInitProgress"}
                                               : std::vector<std::string>{});
    destroyManager();
  }
}

// The launch fails in every row. If the wrapper fails first, launchZUD is not even called, and
// just the details text differs. The installer kind decides what follows: in-app runs stop at an
// error the user must answer, the others go on to POST_PRODUCT_INSTALL without a dialog or an
// error event.
TEST_F(PostInstallTest, DesktopServiceFailuresByInstallerKind) {
  struct Case {
    bool wrapperWorks;
    bool inApp;
    int32_t next;
    const char* details;
  };
  const Case cases[] = {
      {false, false, POST_PRODUCT_INSTALL, "vevira-init-failed"},
      {true, false, POST_PRODUCT_INSTALL, "zud-launch-failed"},
      {false, true, PRODUCT_INSTALL_ERROR, "vevira-init-failed"},
      {true, true, PRODUCT_INSTALL_ERROR, "zud-launch-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wrapper " << c.wrapperWorks << " inApp " << c.inApp);
    context.vevira.result = c.wrapperWorks;
    context.zor.launchResult = false;
    context.zor.calls.clear();
    context.productInstall.calls.clear();
    context.ingestFake.calls->clear();
    context.mediator.clear();
    // Lets the rows that are not in-app try the service as well. Without async support they would
    // reach the same next state without any attempt, which the launchZUD count would show.
    context.asyncInstall.supported = true;
    context.configXml.setValue("isInAppInstaller", c.inApp ? "true" : "false");
    // The percentage comes back in the error event as event.count=37, which shows that the event
    // reports how far the run had got.
    manager().updateProgress([](WorkflowProgressRecord& p) { p.progressPercent = 37; });
    EXPECT_EQ(stepFrom(LAUNCH_ZUD), c.next);
    EXPECT_EQ(context.zor.calls.count("launchZUD"), c.wrapperWorks ? 1 : 0);
    const std::string errorEvent =
        std::string("sendErrorEvent(,,error,711,roz,") + c.details + ",0,{event.count=37})";
    if (c.inApp) {
      // The dialog with its two ways out, the desktop application opened
      // behind it, the cancel button enabled and the error reported.
      EXPECT_EQ(context.zor.calls.count("launchRUVForCurrentState"), 1);
      EXPECT_EQ(context.productInstall.calls.list(),
                std::vector<std::string>{"updateCancelButtonState(1)"});
      EXPECT_EQ(context.ingestFake.calls->count(errorEvent), 1);
      ASSERT_EQ(commandNames(), std::vector<std::string>{"showErrorAlert"});
      // The run now depends on the user's choice in the dialog, so the pending action has to be
      // the waiting one.
      EXPECT_EQ(manager().currentUIAction(), kUIActionWaitForUser);
    } else {
      EXPECT_EQ(context.zor.calls.count("launchRUVForCurrentState"), 0);
      EXPECT_EQ(context.ingestFake.calls->count("sendErrorEvent"), 0);
      EXPECT_TRUE(commandNames().empty());
    }
    destroyManager();
  }
}

// Calls the handler directly instead of running a step, then reads the dialog from the JSON text
// of the showErrorAlert command. The handler sets PRODUCT_INSTALL_ERROR itself.
TEST_F(PostInstallTest, NoProgressDialogOfTheInAppInstaller) {
  context.configXml.setValue("isInAppInstaller", "true");
  PostInstallStates::handleZUDConnectionError(manager(), "stalled");
  std::string data;
  // Keeps the last matching command. If there is none, data stays empty and the parse below fails,
  // which ends the test.
  for (const auto& [name, text] : context.mediator.viewCommands())
    if (name == "showErrorAlert") data = text;
  Json::Value alert;
  std::string errors;
  std::istringstream in(data);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &alert, &errors)) << data;
  EXPECT_EQ(alert["errorType"].asString(), "dud.error.product.noProgress");
  EXPECT_EQ(alert["errorTitle"].asString(), "dud.error.product.noProgress.title");
  EXPECT_EQ(alert["errorCode"].asString(), "");
  // The two fixes are checked by position, so their order is part of what the page receives.
  ASSERT_EQ(alert["errorFixes"].size(), 2u);
  EXPECT_EQ(alert["errorFixes"][0].asString(), "product.openZOR");
  EXPECT_EQ(alert["errorFixes"][1].asString(), "product.quitLaunch");
  EXPECT_EQ(manager().state(), PRODUCT_INSTALL_ERROR);
  EXPECT_EQ(logCount("Inside handleZUDConnectionError."), 1);
}

// An in-app installer registers before either product road, and asyncApplies then picks the road.
// In INSTALL_PRODUCT the kind alone decides: in-app goes on to INSTALLING_PRODUCT, the other kind
// has no product to install and moves to POST_PRODUCT_INSTALL.
TEST_F(PostInstallTest, ProductStatesByInstallerKind) {
  struct Case {
    int32_t state;
    bool asyncApplies;
    bool inApp;
    int32_t next;
    const char* productCall;  // "" none
  };
  const Case cases[] = {
      {INSTALL_ASYNC_PRODUCT, true, false, INSTALLING_ASYNC_PRODUCT, ""},
      {INSTALL_ASYNC_PRODUCT, false, false, INSTALL_PRODUCT, ""},
      {INSTALL_ASYNC_PRODUCT, true, true, INSTALLING_ASYNC_PRODUCT, "registerWithAppBL"},
      {INSTALL_ASYNC_PRODUCT, false, true, INSTALL_PRODUCT, "registerWithAppBL"},
      {INSTALL_PRODUCT, true, true, INSTALLING_PRODUCT, "resetResponseTimer"},
      {INSTALL_PRODUCT, true, false, POST_PRODUCT_INSTALL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.state << std::dec << " async "
                                      << c.asyncApplies << " inApp " << c.inApp);
    context.asyncInstall.supported = c.asyncApplies;
    context.configXml.setValue("isInAppInstaller", c.inApp ? "true" : "false");
    context.productInstall.calls.clear();
    EXPECT_EQ(stepFrom(c.state), c.next);
    // An empty productCall has to become an empty list; a list holding one empty string would not
    // equal "no calls".
    const std::vector<std::string> expected =
        std::string(c.productCall).empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.productCall};
    EXPECT_EQ(context.productInstall.calls.list(), expected);
  }
  // No update of the desktop application: nothing asynchronous to install.
  context.asyncInstall.supported = true;
  // Support is on here but the update flag is 0, so the async road needs both. The last row left
  // the installer as not in-app, and the same manager is still in use.
  manager().updateStatus([](WorkflowStatusRecord& r) { r.zorUpdateAvailable = 0; });
  EXPECT_EQ(stepFrom(INSTALL_ASYNC_PRODUCT), INSTALL_PRODUCT);
}

// A complete survey sends the run straight on to LAUNCH_ZOR. Otherwise it stops in
// WAITING_TO_LAUNCH_ZOR, and the locale decides only whether the completion page is shown, not the
// state.
TEST_F(PostInstallTest, CompletionPageWaitsForTheSurvey) {
  struct Case {
    bool surveyComplete;
    const char* locale;
    int32_t next;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {true, "en_US", LAUNCH_ZOR, {"updateProductProgress"}},
      {false, "en_US", WAITING_TO_LAUNCH_ZOR, {"updateProductProgress", "showInstallComplete"}},
      // These pages have no completion widget.
      {false, "zh_TW", WAITING_TO_LAUNCH_ZOR, {"updateProductProgress"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "complete " << c.surveyComplete << " " << c.locale);
    context.survey.complete = c.surveyComplete;
    context.pageLocale = c.locale;
    context.mediator.clear();
    EXPECT_EQ(stepFrom(POST_PRODUCT_INSTALL), c.next);
    EXPECT_EQ(commandNames(), c.commands);
    // The progress goes to 100 as the first command in each row, also where no completion page
    // follows.
    EXPECT_EQ(context.mediator.viewCommands().front().second, "100");
  }
  // A waiting state: the loop leaves it to the page.
  manager().runStep();
  EXPECT_EQ(manager().state(), WAITING_TO_LAUNCH_ZOR);
}

// --- Launches and the end of the run ------------------------------------------------------

TEST_F(PostInstallTest, LaunchZorEndsTheRunWithTheRelaunchWhateverTheLaunchGives) {
  // A failed launch adds one log line and nothing else: the relaunch request, the screen, the
  // released lock conflict and the next state are the same for both results.
  for (bool launches : {true, false}) {
    SCOPED_TRACE(launches);
    context.zor.launchResult = launches;
    const int failuresBefore = logCount("Failed to launch ZOR");
    EXPECT_EQ(stepFrom(LAUNCH_ZOR), TERMINATE_ZOV);
    EXPECT_TRUE(manager().relaunchForUnmountRequested());
    EXPECT_EQ(manager().currentScreen(), LAUNCH_SCREEN);
    EXPECT_EQ(context.commandNames().back(), "showLaunchingScreen");
    EXPECT_EQ(logCount("Failed to launch ZOR") - failuresBefore, launches ? 0 : 1);
    EXPECT_EQ(manager().lockConflictKind(), kLockConflictReleased);
    destroyManager();
  }
}

TEST_F(PostInstallTest, AppStoreCopyOfTheProductIsOpenedAsTheUser) {
  // The hook below captures this local by reference, while the manager lives until TearDown, so
  // the hook must not be called after the test body ends.
  std::vector<std::string> order;
  manager().setRelaunchForUnmount([&] { order.push_back("relaunch"); });
  manager().setProductLaunchPath("/Applications/Product Name.app/Contents/MacOS/Product Name");
  EXPECT_EQ(stepFrom(LAUNCH_ALREADY_INSTALLED_PRODUCT), TERMINATE_ZOV);
  // The path holds a blank and still has to arrive as a single argument: one detached command with
  // one element.
  EXPECT_EQ(context.runner.detached(),
            (std::vector<std::vector<std::string>>{
                {"/Applications/Product Name.app/Contents/MacOS/Product Name"}}));
  // One wait of 10000 ms, taken through the environment, which records it.
  EXPECT_EQ(env.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10000)}));
  EXPECT_EQ(order, std::vector<std::string>{"relaunch"});
  EXPECT_EQ(context.zozovFake.calls->count("sendServiceEvent(zov-appstore-product-launch)"), 1);
  EXPECT_EQ(context.ingestFake.calls->count(
                "sendEvent(zov-appstore-product-launch,Boot Strap,click,launch,app-store,{})"),
            1);
  EXPECT_EQ(manager().currentScreen(), LAUNCH_SCREEN);
}

// While logs are being collected, the termination step changes nothing: no stop request, no launch
// agent, no call to the page. The state stays TERMINATE_ZOV, so a later step tries again and ends
// the run once the flag is cleared.
TEST_F(PostInstallTest, TerminationWaitsForTheLogCollectionInTheParent) {
  manager().setCollectingLogs(true);
  // LAUNCH_ZOR leaves this flag set, so the step starts as it would after a launch.
  manager().setRelaunchForUnmountRequested(true);
  EXPECT_EQ(stepFrom(TERMINATE_ZOV), TERMINATE_ZOV);
  EXPECT_FALSE(context.isStopRequested());
  EXPECT_TRUE(context.runner.waited().empty()) << "no launch agent loaded yet";
  EXPECT_TRUE(context.mediator.calls().empty());

  manager().setCollectingLogs(false);
  manager().runStep();
  EXPECT_TRUE(context.isStopRequested());
}

// --- The launch agent ----------------------------------------------------------------------

// A root whose path has a blank, the current user as the console user, and
// that user's unit file in it.
class LaunchAgentTest : public PostInstallTest {
 protected:
  // The order counts: the folder has to exist before ZADARIZIZO_ROOT can name it, and both
  // variables have to be set before targetUser() and unitPath() are asked.
  void SetUp() override {
    PostInstallTest::SetUp();
    blankRoot = std::make_unique<zztestbed::TempFolder>();
    ASSERT_FALSE(blankRoot->path().empty());
    // The blank is what the tests are after: a command line joined to one string and split again
    // would cut the unit path in pieces.
    rootPath = blankRoot->at("Application Support root");
    std::filesystem::create_directories(rootPath);
    rootEnv = std::make_unique<zztestbed::ScopedEnv>("ZADARIZIZO_ROOT", rootPath.c_str());
    userEnv = std::make_unique<zztestbed::ScopedEnv>("ZADARIZIZO_CONSOLE_USER",
                                                     std::to_string(geteuid()).c_str());
    ASSERT_TRUE(DesktopAppLaunchAgent::targetUser(&user));
    unit = DesktopAppLaunchAgent::unitPath(user);
  }
  // Not part of SetUp, because one test first needs the unit file to be absent. The ASSERT leaves
  // just this helper, not the calling test.
  void writeUnit() {
    std::filesystem::create_directories(std::filesystem::path(unit).parent_path());
    std::ofstream(unit) << "[Service]\n";
    ASSERT_TRUE(std::filesystem::is_regular_file(unit));
  }

  // Members are destroyed in reverse order, so both environment settings end before the folder
  // they refer to goes away.
  std::unique_ptr<zztestbed::TempFolder> blankRoot;
  std::string rootPath;
  std::unique_ptr<zztestbed::ScopedEnv> rootEnv;
  std::unique_ptr<zztestbed::ScopedEnv> userEnv;
  zzplatform::UserInfo user;
  std::string unit;
};

TEST_F(LaunchAgentTest, UnitPathWithBlanksReachesTheLoaderAsOneArgument) {
  // rfind with position 0 gives 0 only if the unit path begins with the root.
  EXPECT_EQ(unit.rfind(rootPath, 0), 0u) << unit;
  EXPECT_NE(unit.find(".config/systemd/user/com.zaruz.DuzidOzozeveded.service"),
            std::string::npos);
  writeUnit();

  // The loader runs at the end of a run that launched the desktop application.
  EXPECT_EQ(stepFrom(LAUNCH_ZOR), TERMINATE_ZOV);
  manager().runStep();
  const auto runs = context.runner.waited();
  ASSERT_EQ(runs.size(), 1u);
  // systemctl --user finds the user's service manager through XDG_RUNTIME_DIR, so env sets it for
  // this one command; for uid 1000 it is /run/user/1000. "enable --now" also starts the unit at
  // once.
  const std::vector<std::string> expected{"/usr/bin/env",
                                          "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user.uid),
                                          "/usr/bin/systemctl",
                                          "--user",
                                          "enable",
                                          "--now",
                                          unit};
  EXPECT_EQ(runs[0], expected);
  // The log says launchctl although the command is systemctl, so search the log for that wording.
  EXPECT_TRUE(log.contains("Running launchctl Command: /usr/bin/env XDG_RUNTIME_DIR="));
}

// Takes away one condition at a time: first the unit file, then the user, then a loader that can
// be started. In the first two cases the runner must not be called at all.
TEST_F(LaunchAgentTest, NothingRunsWithoutTheUnitFileOrAUser) {
  PostInstallStates::loadDesktopAppLaunchAgent(manager());
  EXPECT_TRUE(context.runner.waited().empty());
  EXPECT_EQ(logCount("LaunchdPlist file is not present at " + unit), 1);

  writeUnit();
  // For any other user this case is skipped. The "-" setting is scoped to the block.
  if (geteuid() == 0) {
    // Root loads agents only for a console user.
    zztestbed::ScopedEnv nobody("ZADARIZIZO_CONSOLE_USER", "-");
    PostInstallStates::loadDesktopAppLaunchAgent(manager());
    EXPECT_TRUE(context.runner.waited().empty());
    EXPECT_EQ(logCount("getpwuid returned NULL pointer to logged in user"), 1);
  }
  // A loader that cannot be started ends the step quietly.
  context.runner.startResult = false;
  // Calls load() itself, because its result is what tells that the start failed.
  EXPECT_FALSE(DesktopAppLaunchAgent::load(context.runner));
}

// --- The offline layout's application information file ---------------------------------------

TEST_F(PostInstallTest, ApplicationInformationFileOfTheOfflineLayout) {
  zztestbed::TempFolder layout;
  ASSERT_TRUE(layout.write("good.xml",
                           "<application><version>7.1.0</version>"
                           "<platform>macarm64</platform></application>"));
  ASSERT_TRUE(layout.write("malformed.xml", "<application><version>7.1.0</version>"));
  // Well formed, but without a platform. The version alone must not be taken over, so the record
  // gets both values or neither.
  ASSERT_TRUE(layout.write("noPlatform.xml", "<application><version>7.1.0</version></application>"));

  // "old" would reveal a half-finished update after a failed read, and 3.2.1 stands for the fields
  // that a successful read must leave alone.
  RuvApplicationInfo before;
  before.bootstrapPackageVersion = "3.2.1";
  before.applicationVersion = "old";
  manager().setApplicationInfo(before);

  struct Case {
    std::string file;
    bool result;
  };
  const Case failures[] = {{"missing.xml", false}, {"malformed.xml", false},
                           {"noPlatform.xml", false}};
  for (const Case& c : failures) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(manager().initializeApplicationXML(layout.at(c.file)), c.result);
    // The path is remembered even when the file cannot be used; the empty path further down is the
    // exception.
    EXPECT_EQ(manager().applicationXmlPath(), layout.at(c.file));
    EXPECT_EQ(manager().applicationInfo().applicationVersion, "old") << "record untouched";
  }

  // Succeeds on the same manager after three failures, so a failed read does not block a later
  // one.
  EXPECT_TRUE(manager().initializeApplicationXML(layout.at("good.xml")));
  const RuvApplicationInfo info = manager().applicationInfo();
  EXPECT_EQ(info.applicationVersion, "7.1.0");
  EXPECT_EQ(info.applicationPlatform, "macarm64");
  EXPECT_EQ(info.bootstrapPackageVersion, "3.2.1") << "other fields stay";

  // An empty path is refused before anything is stored: the path stays that of good.xml, whereas
  // missing.xml above did replace it.
  EXPECT_FALSE(manager().initializeApplicationXML(""));
  EXPECT_EQ(manager().applicationXmlPath(), layout.at("good.xml"));
  EXPECT_EQ(logCount("Inside initializeApplicationXML. Empty path"), 1);

  // Through the interface the application context holds.
  Workflow& workflow = manager();
  EXPECT_TRUE(workflow.initializeApplicationXML(layout.at("good.xml")));
}

}  // namespace
}  // namespace zzapp
