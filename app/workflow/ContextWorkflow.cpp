#include "app/workflow/ContextWorkflow.h"

#include <cstring>
#include <utility>

#include "app/ApplicationContext.h"
#include "app/workflow/ApplicationXmlState.h"
#include "app/InertServices.h"
#include "app/workflow/PostInstallStates.h"
#include "app/ROZUtils.h"
#include "app/workflow/RezWorkflowStates.h"
#include "app/UnmountRelaunch.h"
#include "app/WebSSOBrowser.h"
#include "app/workflow/WelcomeStates.h"
#include "app/workflow/WorkflowManager.h"
#include "core/FileUtils.h"

namespace zzapp {

namespace {

// A writeStdout already set by the caller is kept; only an empty one is filled in. The lambda
// holds the context by reference, so the context must live as long as the environment that carries
// it.
WorkflowEnvironment withContextStdout(ApplicationContext& context, WorkflowEnvironment env) {
  if (!env.writeStdout) {
    env.writeStdout = [&context](const std::string& text) { context.writeStdout(text); };
  }
  return env;
}

}  // namespace

ContextWorkflow::ContextWorkflow(ApplicationContext& context, WorkflowEnvironment environment)
    : app_(context) {
  manager_ = std::make_unique<WorkflowManager>(workflowContext(),
                                               withContextStdout(context, std::move(environment)));
  ApplicationXmlState::registerHandler(*manager_);
  RezWorkflowStates::registerHandlers(*manager_);
  PostInstallStates::registerHandlers(*manager_);
  WelcomeStates::registerHandlers(*manager_);
  // The end of a run started from a disk image hands the detach to a copy of
  // this installer, which waits until this process has gone.
  manager_->setRelaunchForUnmount([this] { UnmountRelaunch::relaunchForUnmount(app_); });
}

// manager_ is the last member and would be destroyed first anyway; the explicit reset keeps that
// order even if the declarations are rearranged.
ContextWorkflow::~ContextWorkflow() {
  // The manager's threads use the stand-ins: they end before anything goes.
  manager_.reset();
}

// --- Workflow ------------------------------------------------------------------

bool ContextWorkflow::startWorkflow() { return manager_->startWorkflow(); }
void ContextWorkflow::waitForWorkflowThread() { manager_->waitForWorkflowThread(); }
void ContextWorkflow::stopWorkflow() { manager_->stopWorkflow(); }
int ContextWorkflow::errorCode() const { return manager_->errorCode(); }
bool ContextWorkflow::initializeApplicationXML(const std::string& path) {
  return manager_->initializeApplicationXML(path);
}
void ContextWorkflow::setCurrentUIAction(int32_t action) { manager_->setCurrentUIAction(action); }
bool ContextWorkflow::receiveWorkflowStatus(const std::string& base64Text) {
  return manager_->receiveWorkflowStatus(base64Text);
}
bool ContextWorkflow::receiveProgress(const std::string& base64Text) {
  return manager_->receiveProgress(base64Text);
}
// Measures and copies the text from one local copy of the record. The strnlen bound means a text
// that fills the whole array without a terminator is read to the array's end and no further; "25"
// followed by a zero gives a length of 2. The bound relies on errorCodeText being an array, since
// sizeof a pointer would give the pointer's size.
std::string ContextWorkflow::logCollectionErrorCode() {
  const WorkflowStatusRecord status = manager_->status();
  return std::string(status.errorCodeText, ::strnlen(status.errorCodeText, sizeof(status.errorCodeText)));
}

// --- WorkflowContext -------------------------------------------------------------

bool ContextWorkflow::isRoot() const { return app_.isRoot(); }
// These lookups ask the context on each call and keep nothing here, so the workflow sees the
// context's present answer.
bool ContextWorkflow::isChild() const { return app_.isChild(); }
bool ContextWorkflow::isSilentMode() const { return app_.isSilentMode(); }
bool ContextWorkflow::isStubMode() const { return app_.isStubMode(); }
bool ContextWorkflow::isVuzMode() const { return app_.isVuzMode(); }
bool ContextWorkflow::isTestWorkflow() const { return app_.isTestWorkflow(); }
int ContextWorkflow::installMode() const { return app_.installMode(); }
bool ContextWorkflow::isAppleSilicon() const { return app_.isAppleSilicon(); }
bool ContextWorkflow::isStopRequested() const { return app_.isStopRequested(); }
void ContextWorkflow::requestStop() { app_.requestStop(); }
void ContextWorkflow::setScreenStartTime(int64_t seconds) { app_.setScreenStartTime(seconds); }
ProxyCredentials ContextWorkflow::proxyCredentials() const { return app_.getProxyCredentials(); }
void ContextWorkflow::setProxyCredentials(const ProxyCredentials& credentials) {
  app_.setProxyCredentials(credentials);
}
std::string ContextWorkflow::proxyForPrompt(const std::string& named) {
  return app_.proxyForPrompt(named);
}
std::vector<std::string> ContextWorkflow::commandLineArguments() const { return app_.arguments(); }
ConfigXml& ContextWorkflow::config() { return app_.config(); }

template <typename Interface, typename StandIn>
Interface& ContextWorkflow::orStandIn(Interface* live, std::unique_ptr<Interface>& standIn) {
  if (live) return *live;
  std::lock_guard<std::mutex> lock(standInsMutex_);
  if (!standIn) standIn = std::make_unique<StandIn>();
  return *standIn;
}

UserProfile& ContextWorkflow::userProfile() {
  return orStandIn<UserProfile, InertUserProfile>(app_.userProfile(), userProfileStandIn_);
}
ProductsData& ContextWorkflow::productsData() {
  return orStandIn<ProductsData, InertProductsData>(app_.productsData(), productsDataStandIn_);
}
CompatibilityCheck& ContextWorkflow::compatibilityCheck() {
  return orStandIn<CompatibilityCheck, InertCompatibilityCheck>(app_.compatibilityCheck(),
                                                                compatibilityCheckStandIn_);
}
ProductInstallManager& ContextWorkflow::productInstallManager() {
  return orStandIn<ProductInstallManager, InertProductInstallManager>(
      app_.productInstallManager(), productInstallManagerStandIn_);
}
FeaturesData& ContextWorkflow::featuresData() {
  return orStandIn<FeaturesData, InertFeaturesData>(app_.featuresData(), featuresDataStandIn_);
}
SurveyManager& ContextWorkflow::surveyManager() {
  return orStandIn<SurveyManager, InertSurveyManager>(app_.surveyManager(), surveyManagerStandIn_);
}
MessageGateway& ContextWorkflow::messageGateway() {
  return orStandIn<MessageGateway, InertMessageGateway>(app_.messageGateway(),
                                                        messageGatewayStandIn_);
}
OtherInstallerHandler& ContextWorkflow::otherInstallerHandler() {
  return orStandIn<OtherInstallerHandler, InertOtherInstallerHandler>(
      app_.getOtherInstallerHandler(), otherInstallerHandlerStandIn_);
}
zzui::ViewMediatorBase& ContextWorkflow::viewMediator() {
  if (zzui::ViewMediatorBase* live = app_.viewMediator()) return *live;
  std::lock_guard<std::mutex> lock(standInsMutex_);
  if (!viewMediatorStandIn_) {
    // Without a mediator nobody sees a dialog: each is answered with Quit.
    viewMediatorStandIn_ = std::make_unique<InertViewMediator>(
        [this](int32_t action) { manager_->setCurrentUIAction(action); });
  }
  return *viewMediatorStandIn_;
}
AsyncProductInstallManager& ContextWorkflow::asyncProductInstallManager() {
  return orStandIn<AsyncProductInstallManager, InertAsyncProductInstallManager>(
      app_.asyncProductInstallManager(), asyncProductInstallManagerStandIn_);
}
HelperToolCommunicator& ContextWorkflow::helperToolCommunicator() {
  return orStandIn<HelperToolCommunicator, InertHelperToolCommunicator>(
      app_.helperToolCommunicator(), helperToolCommunicatorStandIn_);
}
ZORManager& ContextWorkflow::zorManager() {
  return orStandIn<ZORManager, InertZORManager>(app_.zorManager(), zorManagerStandIn_);
}
VeviraWrapperHelper& ContextWorkflow::veviraWrapper() {
  return orStandIn<VeviraWrapperHelper, InertVeviraWrapperHelper>(app_.veviraWrapperHelper(),
                                                                  veviraWrapperStandIn_);
}
InstallHelperInterface& ContextWorkflow::installHelper() {
  return orStandIn<InstallHelperInterface, InertInstallHelperInterface>(app_.installHelper(),
                                                                        installHelperStandIn_);
}
ProgramRunner& ContextWorkflow::programRunner() { return programRunner_; }
AssetDownloader& ContextWorkflow::assetDownloader() {
  return orStandIn<AssetDownloader, InertAssetDownloader>(app_.assetDownloader(),
                                                          assetDownloaderStandIn_);
}
std::string ContextWorkflow::tempExtractionFolder() { return app_.getTempExtractionFolder(); }

std::string ContextWorkflow::offlineLayoutFolder() const {
  std::string folder = app_.bundlePath();
  if (folder.empty() || !FileUtils::removeLastPathComponent(folder)) return "";
  return folder;
}
// Only the text is returned, so a caller gets no separate sign of whether the option was given.
std::string ContextWorkflow::sourcePathOption() const {
  std::string value;
  app_.commandLine().getOptionValue("sourcePath", value);
  return value;
}
std::string ContextWorkflow::installHelperPipeName() const { return app_.installHelperPipeName(); }
bool ContextWorkflow::isSSOBrowserInstalled(std::string& reason) {
  return WebSSOBrowser::getInstance(app_.config()).isBrowserInstalled(reason);
}
// The path is used only when the lookup succeeds; whatever a failed lookup left in it is dropped
// and the result is empty.
std::string ContextWorkflow::applicationSupportFolder() const {
  std::string path;
  return FileUtils::getSpecialFolderPath(SpecialFolder::kUserApplicationSupport, path)
             ? path
             : std::string();
}
std::string ContextWorkflow::locale() const { return app_.locale(); }
// Built afresh on each call from the context's client info; nothing is cached here.
std::string ContextWorkflow::clientInfoJson() {
  return ROZUtils::getClientInfoJsonString(app_.getClientInfo());
}
// Unlike the reference-returning lookups, this passes the context's pointer on as it is, so
// callers must check it for null.
OnboardingCarouselManager* ContextWorkflow::onboardingManager() { return app_.onboardingManager(); }

ZozovWrapper& ContextWorkflow::zozov() { return *app_.zozovWrapper(); }
IngestWrapper& ContextWorkflow::ingest() { return *app_.ingestWrapper(); }

}  // namespace zzapp
