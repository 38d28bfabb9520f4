// The workflow bound to the application context: what the state machine sees
// of the context, looked up when asked, and the stand-ins where the context
// has nothing yet. No workflow thread runs here.

#include "app/ContextWorkflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/InertServices.h"
#include "app/WorkflowManager.h"
#include "app/WorkflowState.h"
#include "app/tests/support/ContextTestBed.h"

namespace {

using zzapp::ApplicationContext;
using zzapp::ContextWorkflow;
using zzapp::testing::ContextTestBed;

// The bed's world with the default workflow.
ApplicationContext* makeContext(ContextTestBed& bed) {
  zzapp::ContextServices services = bed.services();
  services.workflow = nullptr;
  ApplicationContext::setServices(services);
  return ApplicationContext::getInstance();
}

ContextWorkflow* boundWorkflow(ApplicationContext* context) {
  return dynamic_cast<ContextWorkflow*>(context->workflow());
}

bool preInitializeWith(ApplicationContext* context, std::vector<std::string> args) {
  args.insert(args.begin(), "Install");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return context->preInitialize(static_cast<int>(argv.size()), argv.data());
}

TEST(ContextWorkflowTest, IsTheDefaultAndAnswersFromTheContext) {
  ContextTestBed bed;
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
  EXPECT_TRUE(w.isSilentMode());
  EXPECT_TRUE(w.isVuzMode());
  EXPECT_FALSE(w.isTestWorkflow());
  EXPECT_EQ(w.installMode(), zzapp::kInstallModeOemEsd);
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
  char* argv[] = {exe.data(), nullptr};
  ASSERT_TRUE(context->initialize(1, argv));
  EXPECT_EQ(&w.viewMediator(), context->viewMediator());
  EXPECT_EQ(&w.productInstallManager(), context->productInstallManager());
}

TEST(ContextWorkflowTest, TheWindowlessMediatorAnswersOnlyDialogs) {
  std::vector<int32_t> answers;
  zzapp::InertViewMediator mediator([&answers](int32_t a) { answers.push_back(a); });
  const struct {
    const char* command;
    bool answered;
  } rows[] = {
      {"showErrorAlert", true},     {"showProxyAlert", true},     {"showQuitConfirmation", true},
      {"showLCTQuitConfirm", true}, {"showSpinnerScreen", false}, {"updateRUVProgress", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    answers.clear();
    mediator.sendToView(row.command, "{}");
    EXPECT_EQ(answers,
              row.answered ? std::vector<int32_t>{zzapp::kUIActionQuit} : std::vector<int32_t>{});
  }
  zzapp::InertViewMediator unbound;
  unbound.sendToView("showErrorAlert", "{}");  // nobody to tell: nothing happens
}

}  // namespace
