// The Install program's view services: the context of a child (or of a silent
// run) gets the silent mediator, bound to the context's own workflow.

#include "ui/ViewServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ApplicationContext.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/tests/support/ContextTestBed.h"
#include "ui/ViewMediatorSilent.h"

namespace {

using zzapp::ApplicationContext;
using zzapp::testing::ContextTestBed;

// Each test lets installViewServices fill in a set of services, hands the set to the context class
// and only then asks for the instance, so the order of these calls matters. The helper below plays
// the command line: a fixed program path, then the test's arguments, whose characters stay owned
// by the caller's vector. It runs preInitialize first and skips initialize when that fails. One
// test then passes messages both ways between workflow and mediator; the other has no workflow
// manager behind the mediator.
bool start(ApplicationContext* context, const std::vector<std::string>& args) {
  std::vector<const char*> argv{"/x/Install.app/Contents/MacOS/Install"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return context->preInitialize(static_cast<int>(argv.size()), argv.data()) &&
         context->initialize(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
}

TEST(ViewServicesTest, TheChildsMediatorRelaysForItsOwnWorkflow) {
  ContextTestBed bed;
  bed.fakes->euid = 0;
  zzapp::ContextServices services = bed.services();
  services.workflow = nullptr;  // the context's own state machine
  // Emptied, so the mediator checked below cannot be one the test bed supplied.
  services.silentViewMediator = nullptr;
  zzui::installViewServices(services);
  ApplicationContext::setServices(services);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(start(context, {"--pipename=abc"}));

  zzapp::WorkflowManager* manager = context->workflowManager();
  ASSERT_NE(manager, nullptr);
  auto* mediator = dynamic_cast<zzui::ViewMediatorSilent*>(context->viewMediator());
  ASSERT_NE(mediator, nullptr);
  auto* gateway = dynamic_cast<zzapp::testing::FakeMessageGateway*>(context->messageGateway());
  ASSERT_NE(gateway, nullptr);

  // Outward: a view call of the workflow must reach the gateway under the screen's name.
  manager->view().showProgressScreen();
  EXPECT_EQ(gateway->calls.count("sendToOtherViewMediator(showProgressScreen,,0)"), 1);
  // Inward: the page's message must change the action of this very manager, which proves the
  // binding.
  mediator->onMessageFromView("retryClicked", "");
  EXPECT_EQ(manager->currentUIAction(), zzapp::kUIActionRetry);
}

TEST(ViewServicesTest, AnotherWorkflowLeavesTheMediatorWithoutOne) {
  ContextTestBed bed;
  bed.fakes->euid = 0;
  // An administrator's silent run from an offline layout.
  bed.writeConfig("<prodCode>ZIZU</prodCode>");
  bed.makeOfflineLayout();
  zzapp::ContextServices services = bed.services();  // a journal workflow
  services.silentViewMediator = nullptr;
  zzui::installViewServices(services);
  ApplicationContext::setServices(services);
  ApplicationContext* context = ApplicationContext::getInstance();
  ASSERT_TRUE(start(context, {"--mode=silent"}));
  ASSERT_TRUE(context->isSilentMode());
  EXPECT_EQ(context->workflowManager(), nullptr);
  ASSERT_NE(dynamic_cast<zzui::ViewMediatorSilent*>(context->viewMediator()), nullptr);
  // Nothing is expected of these two calls except that they return without a workflow manager.
  context->viewMediator()->onMessageFromView("retryClicked", "");
  context->viewMediator()->sendToView("showProgressScreen", "");
}

}  // namespace
