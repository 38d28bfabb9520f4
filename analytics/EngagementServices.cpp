/*
 * Connects the carousel, the survey and the log collector to the application context through small
 * functions, so that those classes need not know the context. installEngagementServices stores
 * factories; when one is run with a context, it builds the dependency set and passes it to the new
 * object. The functions look their values up at each call, so a sign-in or a mediator that appears
 * later is seen. They hold the context by reference, and it must therefore outlive the objects
 * made here.
 */
#include "analytics/EngagementServices.h"

#include <memory>

#include "analytics/InstallerSurvey.h"
#include "analytics/OnboardingCarousel.h"
#include "app/ApplicationContext.h"
#include "app/BearerAuthorization.h"
#include "app/ports/WorkflowErrorSinkPort.h"
#include "app/workflow/WorkflowManager.h"
#include "core/FileUtils.h"
#include "core/OSFacts.h"

namespace zzanalytics {

namespace {

// The log collector's download is no step of the install: its failure is the
// collection's result, never a workflow error.
class LctDownloadErrors : public zzapp::WorkflowErrorSink {
 public:
  void setErrorDetails(const std::string&) override {}
  void handleError(int, bool) override {}
};


}  // namespace

ContentServiceDeps ContextContentServiceDeps(zzapp::ApplicationContext& context) {
  ContentServiceDeps deps;
  // All inputs are collected into a fresh record at each call, so a request works on its own copy
  // even if the context changes afterwards.
  deps.inputs = [&context] {
    ContentServiceInputs in;
    zzapp::ConfigXml& config = context.config();
    in.baseUrl = ContentServiceBaseUrl(config.isStageEnvironment());
    in.prodCode = config.getProdCode();
    in.locale = context.locale();
    zevozo::GetCurrentOSVersionString(in.osVersion, true);
    in.platform = context.platform();
    in.contextGuid = config.getContextGuid();
    in.authorization = zzapp::getBearerAuthorizationValue(context.userProfile());
    in.inAppInstaller = config.isInAppInstaller();
    in.proxy = context.getProxyCredentials();
    return in;
  };
  deps.view = [&context] { return context.viewMediator(); };
  deps.ingest = [] { return zzapp::IngestWrapper::getInstance(); };
  return deps;
}

LogCollectorDeps ContextLogCollectorDeps(zzapp::ApplicationContext& context) {
  LogCollectorDeps deps;
  deps.tempFolder = [&context] { return context.getTempExtractionFolder(); };
  deps.manifestUrl = [&context] {
    zzapp::FeaturesData* features = context.featuresData();
    // Without features data the manifest URL is empty, so an empty string has to be read as no
    // manifest.
    return features ? features->getLctManifestUrl() : std::string();
  };
  deps.download = [&context](const std::string& url, const std::string& folder) {
    zzapp::AssetDownloader* downloader = context.assetDownloader();
    // The sink lives only for this call, so downloadAsset must not keep a reference to it after
    // returning. With no downloader the result is false, the same as a failed download.
    LctDownloadErrors errors;
    return downloader && downloader->downloadAsset(url, folder, errors);
  };
  deps.accessToken = [&context] { return zzapp::AccessTokenOf(context.userProfile()); };
  deps.collecting = [&context] {
    zzapp::WorkflowManager* manager = context.workflowManager();
    // No workflow manager counts as not collecting, and setCollecting below then does nothing, so
    // the flag lives solely in the manager.
    return manager && manager->collectingLogs();
  };
  deps.setCollecting = [&context](bool collecting) {
    if (zzapp::WorkflowManager* manager = context.workflowManager())
      manager->setCollectingLogs(collecting);
  };
  deps.isRoot = [&context] { return context.isRoot(); };
  deps.consoleUser = []() -> std::optional<zzplatform::UserInfo> {
    zzplatform::UserInfo user;
    // A failed lookup becomes an empty optional, so a half-filled record never reaches the
    // collector.
    if (!zzplatform::GetConsoleUser(&user)) return std::nullopt;
    return user;
  };
  deps.logsFolder = [] {
    std::string path;
    return FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, path) ? path : std::string();
  };
  deps.view = [&context] { return context.viewMediator(); };
  deps.setCloseButtonEnabled = [&context](bool enabled) {
    if (zzui::ViewMediatorBase* view = context.viewMediator())
      view->setMainWindowCloseButtonEnabled(enabled);
  };
  deps.ingest = [] { return zzapp::IngestWrapper::getInstance(); };
  return deps;
}

void installEngagementServices(zzapp::ContextServices& services) {
  services.onboardingManager = [](zzapp::ApplicationContext& context) {
    return std::make_unique<OnboardingCarousel>(ContextContentServiceDeps(context));
  };
  services.surveyManager = [](zzapp::ApplicationContext& context) {
    // The survey receives a function instead of a pointer to the onboarding manager, so the
    // manager is looked up when it is needed and need not exist when the survey is made.
    return std::make_unique<InstallerSurvey>(ContextContentServiceDeps(context), [&context] {
      return context.onboardingManager();
    });
  };
  services.lctWorkflowHandler = [](zzapp::ApplicationContext& context) {
    return std::make_unique<LogCollectorWorkflow>(ContextLogCollectorDeps(context));
  };
}

}  // namespace zzanalytics
