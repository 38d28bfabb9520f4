/*
 * Takes one snapshot of what analytics events report about the running installer, gathered from
 * the application context, its configuration, the workflow, the page's mediator and the user
 * profile. Each source that may be absent is tested first, and its fields then keep their
 * defaults. The values are read one after another without a common lock here, so they need not all
 * belong to the same instant.
 */
#include "analytics/AnalyticsInputs.h"
#include "app/ApplicationContext.h"
#include "app/workflow/ContextWorkflow.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowStateTable.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzanalytics {

AnalyticsInputs ContextAnalyticsInputs() {
  AnalyticsInputs in;
  // Before the context exists the caller gets a default record, not an error.
  if (!zzapp::ApplicationContext::hasInstance()) return in;
  zzapp::ApplicationContext& context = *zzapp::ApplicationContext::getInstance();
  in.locale = context.locale();
  in.sessionId = context.sessionGuid();
  in.workflowId = context.workflowId();
  in.installerWorkflowId = context.zovInstallerWorkflowId();
  in.edtWorkflow = context.edtWorkflow();
  in.versionBeingInstalled = context.ruvVersion();
  in.silent = context.isSilentMode();
  in.stub = context.isStubMode();
  in.screenStartTime = context.screenStartTime();

  zzapp::ConfigXml& config = context.config();
  in.prodCode = config.getProdCode();
  in.productName = config.getProductName();
  in.visitorGuid = config.getVisitorGuid();
  in.component = config.getComponent();
  in.campaignId = config.getCampaignId();
  in.variationId = config.getVariationId();
  in.contextComName = config.getContextComName();
  in.contextSvcName = config.getContextSvcName();
  in.contextParamsValue = config.getContextParamsValue();
  in.contextParams = config.getContextParams();
  zzapp::ConfigXml::TextMap params = config.getContextParamMap();
  auto referrer = params.find("zadarizizo-referrer");
  if (referrer != params.end()) in.referrer = referrer->second;
  in.stageEnvironment = config.isStageEnvironment();
  // contextGuidCreated is handed to the same call that yields the guid; nothing else here sets it.
  in.contextGuid = config.getContextGuidWithInitFlag(in.contextGuidCreated);

  // The cast gives null both for no workflow and for one of another type; screen, state, error and
  // progress then stay at their defaults.
  if (auto* workflow = dynamic_cast<zzapp::ContextWorkflow*>(context.workflow())) {
    zzapp::WorkflowManager& manager = workflow->manager();
    zzapp::WorkflowStatusRecord status = manager.status();
    zzapp::WorkflowProgressRecord progress = manager.progress();
    in.screen = manager.currentScreen();
    // find and end come from separate calls, so screenNames must return a reference to one lasting
    // table. A screen missing from it leaves screenName empty while the number in screen is still
    // reported.
    auto name = zzapp::WorkflowStateTable::screenNames().find(in.screen);
    if (name != zzapp::WorkflowStateTable::screenNames().end()) in.screenName = name->second;
    auto state = zzapp::WorkflowStateTable::stateNames().find(status.state);
    if (state != zzapp::WorkflowStateTable::stateNames().end()) in.stateName = state->second;
    in.errorCodeText = status.errorCodeText;
    in.errorDetails = status.errorDetails;
    in.errorParam = status.errorParam;
    in.minutesLeftMin = progress.minutesLeftMin;
    in.minutesLeftMax = progress.minutesLeftMax;
    in.progressPercent = progress.progressPercent;
  }
  if (zzui::ViewMediatorBase* view = context.viewMediator()) {
    in.webSSO = view->isWebSSOMode.load();
    in.socialSignIn = view->isSocialSignIn.load();
  }
  if (zzapp::UserProfile* profile = context.userProfile()) in.profile = profile->getProfileFields();
  return in;
}

}  // namespace zzanalytics
