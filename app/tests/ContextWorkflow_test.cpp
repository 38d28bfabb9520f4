// The workflow bound to the application context: what the state machine sees
// of the context, looked up when asked, and the stand-ins where the context
// has nothing yet. No workflow thread runs here.

#include "app/workflow/ContextWorkflow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/gateways/ChannelOtherInstallerHandler.h"
#include "app/ContextServices.h"
#include "app/InertServices.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/ContextTestBed.h"
#include "testbed/TestFiles.h"

namespace {

using zzapp::ApplicationContext;
using zzapp::ContextWorkflow;
using zzapp::testing::ContextTestBed;

// The bed's world with the default workflow.
ApplicationContext* makeContext(ContextTestBed& bed) {
  zzapp::ContextServices services = bed.services();
  // Without a workflow supplied, the context makes its own default one, which is the object under
  // test.
  services.workflow = nullptr;
  ApplicationContext::setServices(services);
  return ApplicationContext::getInstance();
}

// The cast gives null if the context holds another kind of workflow, so callers assert the result
// before using it.
ContextWorkflow* boundWorkflow(ApplicationContext* context) {
  return dynamic_cast<ContextWorkflow*>(context->workflow());
}

bool preInitializeWith(ApplicationContext* context, std::vector<std::string> args) {
  // The first argument is the program name by convention, so the real options must start at index
  // 1.
  args.insert(args.begin(), "Install");
  std::vector<const char*> argv;
  // The pointers refer to the strings inside args, so args must not change between this loop and
  // the call.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return context->preInitialize(static_cast<int>(argv.size()), argv.data());
}

// Goes through the state machine's view of the context. Comparing addresses shows that both sides
// hold the same object and not an equal copy.
TEST(ContextWorkflowTest, IsTheDefaultAndAnswersFromTheContext) {
  ContextTestBed bed;
  // The user id is set before the context is made, and isRoot below reports it.
  bed.fakes->euid = 0;
  bed.writeConfig("<prodCode>ZIZU</prodCode>");
  bed.makeOfflineLayout();
  ApplicationContext* context = makeContext(bed);
  ContextWorkflow* workflow = boundWorkflow(context);
  ASSERT_NE(workflow, nullptr);
  ASSERT_TRUE(preInitializeWith(context, {"--mode=VUZ", "--delayLaunch=true", "--locale=fr_FR"}));

  zzapp::WorkflowContext& w = workflow->workflowContext();
  EXPECT_TRUE(w.isRoot());
  EXPECT_FALSE(w.isChild());
  // No silent option was passed; the mode VUZ alone makes the run silent.
  EXPECT_TRUE(w.isSilentMode());
  EXPECT_TRUE(w.isVuzMode());
  EXPECT_FALSE(w.isTestWorkflow());
  EXPECT_EQ(w.installMode(), zzapp::kInstallModeOemEsd);
  // The program name is dropped, while the options keep their order and spelling.
  EXPECT_EQ(w.commandLineArguments(),
            (std::vector<std::string>{"--mode=VUZ", "--delayLaunch=true", "--locale=fr_FR"}));
  EXPECT_EQ(&w.config(), &context->config());
  EXPECT_EQ(&w.userProfile(), context->userProfile());
  EXPECT_EQ(&w.messageGateway(), context->messageGateway());
  EXPECT_EQ(&w.productsData(), context->productsData());
  EXPECT_EQ(&w.otherInstallerHandler(), context->getOtherInstallerHandler());
  EXPECT_EQ(&w.zozov(), context->zozovWrapper());
  EXPECT_EQ(&w.asyncProductInstallManager(), context->asyncProductInstallManager());
  EXPECT_EQ(&w.helperToolCommunicator(), context->helperToolCommunicator());
  EXPECT_EQ(&w.installHelper(), context->installHelper());
  EXPECT_EQ(&w.zorManager(), context->zorManager());
  // The offline folder is the one that holds the installer bundle, so the expected value is the
  // bundle path up to its last slash.
  EXPECT_EQ(w.offlineLayoutFolder(), bed.bundle.substr(0, bed.bundle.rfind('/')));
  EXPECT_EQ(w.sourcePathOption(), "");
  EXPECT_EQ(w.installHelperPipeName(), context->installHelperPipeName());
  EXPECT_FALSE(w.installHelperPipeName().empty());
  EXPECT_EQ(w.locale(), "fr_FR");

  // Shared fields are the context's own.
  w.setProxyCredentials({"user", "secret", true});
  EXPECT_EQ(context->getProxyCredentials().password, "secret");
  w.setScreenStartTime(1234);
  EXPECT_EQ(context->screenStartTime(), 1234);
  EXPECT_FALSE(w.isStopRequested());
  // The stop is requested on the context and must show through the workflow's view without any
  // further call.
  context->requestStop();
  EXPECT_TRUE(w.isStopRequested());

  // Nothing ran: no error yet.
  EXPECT_EQ(workflow->errorCode(), 0);
}

TEST(ContextWorkflowTest, ManagersMadeLaterAreFoundAndStandInsFillTheGapsUntilThen) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>PHSP</prodCode>");
  ApplicationContext* context = makeContext(bed);
  ContextWorkflow* workflow = boundWorkflow(context);
  ASSERT_NE(workflow, nullptr);
  ASSERT_TRUE(preInitializeWith(context, {}));
  // This reference is taken before initialisation and used again after it. The final checks
  // therefore prove that managers are looked up on each call and not stored when the view was
  // made.
  zzapp::WorkflowContext& w = workflow->workflowContext();

  // Before initialisation there is no mediator and no product install
  // manager: the same stand-in answers every time.
  ASSERT_EQ(context->viewMediator(), nullptr);
  zzui::ViewMediatorBase& standIn = w.viewMediator();
  EXPECT_EQ(&w.viewMediator(), &standIn);
  EXPECT_NE(dynamic_cast<zzapp::InertViewMediator*>(&standIn), nullptr);
  EXPECT_NE(dynamic_cast<zzapp::InertProductInstallManager*>(&w.productInstallManager()), nullptr);
  // Nobody sees its dialogs: each is answered with Quit.
  workflow->manager().showProxyAlert();
  EXPECT_EQ(workflow->manager().currentUIAction(), zzapp::kUIActionQuit);

  std::string exe = "Install";
  // initialize takes writable character pointers, so exe.data() is used, with a closing null as in
  // main's argv.
  char* argv[] = {exe.data(), nullptr};
  ASSERT_TRUE(context->initialize(1, argv));
  EXPECT_EQ(&w.viewMediator(), context->viewMediator());
  EXPECT_EQ(&w.productInstallManager(), context->productInstallManager());
}

TEST(ContextWorkflowTest, TheWindowlessMediatorAnswersOnlyDialogs) {
  std::vector<int32_t> answers;
  // The mediator reports a user's choice through this callback; here the answers are just
  // collected.
  zzapp::InertViewMediator mediator([&answers](int32_t a) { answers.push_back(a); });
  const struct {
    const char* command;
    // Commands that ask the user something need an answer, while screens and progress updates must
    // not produce one, since that would be an unrequested Quit.
    bool answered;
  } rows[] = {
      {"showErrorAlert", true},     {"showProxyAlert", true},     {"showQuitConfirmation", true},
      {"showLCTQuitConfirm", true}, {"showSpinnerScreen", false}, {"updateRUVProgress", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    answers.clear();
    mediator.sendToView(row.command, "{}");
    // Exactly one Quit is expected for a dialog; a second answer would fail the row as well.
    EXPECT_EQ(answers,
              row.answered ? std::vector<int32_t>{zzapp::kUIActionQuit} : std::vector<int32_t>{});
  }
  zzapp::InertViewMediator unbound;
  unbound.sendToView("showErrorAlert", "{}");  // nobody to tell: nothing happens
}

TEST(ContextWorkflowTest, ProductInfoFollowsTheWorkflowState) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>PHSP</prodCode>");
  ApplicationContext* context = makeContext(bed);
  ContextWorkflow* workflow = boundWorkflow(context);
  ASSERT_NE(workflow, nullptr);
  ASSERT_TRUE(preInitializeWith(context, {}));
  const std::string path = bed.root / "tmp/productInfo.xml";
  // The desktop service gets no reference products; the desktop application does.
  const struct {
    int32_t state;
    bool refProductList;
  } rows[] = {{zzapp::LAUNCH_ZUD, false}, {zzapp::LAUNCH_ZOR, true}, {zzapp::ACQUIRE_LOCKS, true}};
  for (const auto& row : rows) {
    // Only the state changes between rows. The configuration learns of it through the context, so
    // this also tests that the two are connected.
    workflow->manager().setState(row.state);
    ASSERT_TRUE(context->config().createProductXml(path, true, true)) << row.state;
    const std::string text = zztestbed::readFile(path);
    // The closing bracket is left out of the search text so that an empty element written as
    // "<refProductList/>" would be found too.
    EXPECT_EQ(text.find("<refProductList") != std::string::npos, row.refProductList)
        << row.state << " " << text;
    EXPECT_NE(text.find("<PRODCode>PHSP</PRODCode>"), std::string::npos) << text;
  }
}

// The workflow keeps two progress numbers, and only the one in the record may be passed on to
// another installer.
TEST(ContextWorkflowTest, ASecondInstallerIsToldTheProgressThePageShows) {
  ContextTestBed bed;
  bed.writeConfig("<prodCode>PHSP</prodCode>");
  ApplicationContext* context = makeContext(bed);
  ContextWorkflow* workflow = boundWorkflow(context);
  ASSERT_NE(workflow, nullptr);
  ASSERT_TRUE(preInitializeWith(context, {}));
  // The desktop application's install is done; the whole run is at 42 %.
  workflow->manager().setProgress(100);
  // The record is changed through a function handed to the manager, not by replacing it.
  workflow->manager().updateProgress(
      [](zzapp::WorkflowProgressRecord& r) { r.progressPercent = 42; });
  workflow->manager().setCurrentScreen(zzapp::MAIN_SCREEN);
  const zzapp::OtherInstallerHooks hooks = zzapp::ContextOtherInstallerHooks(*context);
  // A hook bound to the wrong number would answer 100, so the two values are kept apart on
  // purpose.
  EXPECT_EQ(hooks.progress(), 42);
  EXPECT_EQ(hooks.pageName(), "MAIN_SCREEN");
  EXPECT_EQ(hooks.prodCode(), "PHSP");
}

TEST(ContextWorkflowTest, ARunMarkedForRelaunchStartsACopyOfTheInstallerAtItsEnd) {
  ContextTestBed bed;
  bed.mountWithProductDetails(R"({"prodcode": "PHSP"})");
  bed.writeConfig("<prodCode>PHSP</prodCode>");
  // The copy needs a bundle on the mounted volume. The file is plain text, as the test checks only
  // that it gets copied.
  bed.root.write("Volumes/Zadarizizo Installer/Install.app/Contents/MacOS/Install", "not run\n");
  ApplicationContext* context = makeContext(bed);
  ContextWorkflow* workflow = boundWorkflow(context);
  ASSERT_NE(workflow, nullptr);
  ASSERT_TRUE(preInitializeWith(context, {}));
  // Confirms that the volume was recognised before the relaunch; otherwise a missing copy below
  // would say nothing about copying.
  ASSERT_EQ(context->mountedVolumePath(), bed.root / "Volumes/Zadarizizo Installer");

  // The copy goes into a new folder of the temporary folder.
  workflow->manager().relaunchForUnmount();
  std::vector<std::string> copies;
  // The name of the new folder is not known in advance, so each entry is examined for the
  // installer inside it.
  for (const auto& entry : std::filesystem::directory_iterator(bed.root / "tmp")) {
    if (std::filesystem::exists(entry.path() / "Install.app/Contents/MacOS/Install")) {
      copies.push_back(entry.path().string());
    }
  }
  // One copy is expected: none would mean that nothing was prepared, and two that the work was
  // done twice.
  EXPECT_EQ(copies.size(), 1u);
}

}  // namespace
