#pragma once
// ContextWorkflow: the workflow state machine bound to the application
// context. It is the default `workflow` of ContextServices: the context owns
// it like any manager, and it owns the WorkflowManager, to which it is the
// WorkflowContext.
//
// Contract:
// - Made by the context's constructor (on the main thread), after the
//   context's message gateway and before its other managers: every manager is
//   looked up in the context when the workflow asks for it, never kept. Where
//   the context has none (the view mediator and the product install manager
//   before initialisation, or a factory that made nothing) an inert stand-in
//   of this object answers instead; stand-ins are made on first need and kept
//   until this object goes. The windowed stand-in answers every dialog (and
//   every page that waits for the user) with Quit, so a run without a window never waits for a user who is not there.
// - The context must outlive this object; the context's teardown stops the
//   workflow (stopWorkflow) before it destroys the managers.
// - Outside programs (the launch agent's loader, an app-store copy of the
//   product) are started by the system's runner.
// - A run marked for relaunch ends by starting the unmount helper, a copy of
//   the installer (UnmountRelaunch::relaunchForUnmount with this context).
// - Standard output of the workflow (the silent run's lines) goes through
//   the context's writeStdout, so that its services decide where it goes.
// - Besides the start-up checks that the manager registers itself, the
//   applications XML state (ApplicationXmlState), the product-install
//   library's states (RezWorkflowStates) and the states after the install
//   (PostInstallStates) are registered here, before the workflow can start.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ProgramRunner.h"
#include "app/ports/WorkflowPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowEnvironment.h"

namespace zzapp {

class ApplicationContext;
class WorkflowManager;

class ContextWorkflow : public Workflow, private WorkflowContext {
 public:
  // Empty environment members mean the machine's own answers; an empty
  // writeStdout means the context's.
  explicit ContextWorkflow(ApplicationContext& context, WorkflowEnvironment environment = {});
  // Stops the workflow and joins every thread of its manager.
  ~ContextWorkflow() override;
  ContextWorkflow(const ContextWorkflow&) = delete;
  ContextWorkflow& operator=(const ContextWorkflow&) = delete;

  // --- Workflow (forwarded to the manager) -------------------------------------
  bool startWorkflow() override;
  void waitForWorkflowThread() override;
  void stopWorkflow() override;
  int errorCode() const override;
  bool initializeApplicationXML(const std::string& path) override;
  void setCurrentUIAction(int32_t action) override;
  bool receiveWorkflowStatus(const std::string& base64Text) override;
  bool receiveProgress(const std::string& base64Text) override;
  std::string logCollectionErrorCode() override;

  // The state machine (tests and the context's own components).
  WorkflowManager& manager() { return *manager_; }
  // This object as the state machine's view of the context.
  WorkflowContext& workflowContext() { return *this; }

 private:
  // --- WorkflowContext, over the application context ---------------------------
  bool isRoot() const override;
  bool isChild() const override;
  bool isSilentMode() const override;
  bool isStubMode() const override;
  bool isVuzMode() const override;
  bool isTestWorkflow() const override;
  int installMode() const override;
  bool isAppleSilicon() const override;
  bool isStopRequested() const override;
  void requestStop() override;
  void setScreenStartTime(int64_t seconds) override;
  ProxyCredentials proxyCredentials() const override;
  void setProxyCredentials(const ProxyCredentials& credentials) override;
  std::string proxyForPrompt(const std::string& named) override;
  std::vector<std::string> commandLineArguments() const override;
  ConfigXml& config() override;
  UserProfile& userProfile() override;
  ProductsData& productsData() override;
  CompatibilityCheck& compatibilityCheck() override;
  ProductInstallManager& productInstallManager() override;
  FeaturesData& featuresData() override;
  SurveyManager& surveyManager() override;
  MessageGateway& messageGateway() override;
  OtherInstallerHandler& otherInstallerHandler() override;
  zzui::ViewMediatorBase& viewMediator() override;
  OnboardingCarouselManager* onboardingManager() override;
  ZozovWrapper& zozov() override;
  IngestWrapper& ingest() override;
  std::string offlineLayoutFolder() const override;
  std::string sourcePathOption() const override;
  AssetDownloader& assetDownloader() override;
  std::string tempExtractionFolder() override;
  AsyncProductInstallManager& asyncProductInstallManager() override;
  HelperToolCommunicator& helperToolCommunicator() override;
  ZORManager& zorManager() override;
  VeviraWrapperHelper& veviraWrapper() override;
  InstallHelperInterface& installHelper() override;
  std::string installHelperPipeName() const override;
  bool isSSOBrowserInstalled(std::string& reason) override;
  std::string applicationSupportFolder() const override;
  std::string locale() const override;
  std::string clientInfoJson() override;
  ProgramRunner& programRunner() override;

  // The context's manager, or this object's stand-in for it (made once).
  template <typename Interface, typename StandIn>
  Interface& orStandIn(Interface* live, std::unique_ptr<Interface>& standIn);

  ApplicationContext& app_;

  std::mutex standInsMutex_;  // the stand-ins below, made on first need
  std::unique_ptr<UserProfile> userProfileStandIn_;
  std::unique_ptr<ProductsData> productsDataStandIn_;
  std::unique_ptr<CompatibilityCheck> compatibilityCheckStandIn_;
  std::unique_ptr<ProductInstallManager> productInstallManagerStandIn_;
  std::unique_ptr<FeaturesData> featuresDataStandIn_;
  std::unique_ptr<SurveyManager> surveyManagerStandIn_;
  std::unique_ptr<MessageGateway> messageGatewayStandIn_;
  std::unique_ptr<OtherInstallerHandler> otherInstallerHandlerStandIn_;
  std::unique_ptr<zzui::ViewMediatorBase> viewMediatorStandIn_;
  std::unique_ptr<AsyncProductInstallManager> asyncProductInstallManagerStandIn_;
  std::unique_ptr<HelperToolCommunicator> helperToolCommunicatorStandIn_;
  std::unique_ptr<ZORManager> zorManagerStandIn_;
  std::unique_ptr<VeviraWrapperHelper> veviraWrapperStandIn_;
  std::unique_ptr<InstallHelperInterface> installHelperStandIn_;
  std::unique_ptr<AssetDownloader> assetDownloaderStandIn_;
  SystemProgramRunner programRunner_;

  // Last: it goes first, while everything it may use is still there.
  std::unique_ptr<WorkflowManager> manager_;
};

}  // namespace zzapp
