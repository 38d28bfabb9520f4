#include "app/ContextServices.h"

#include <unistd.h>

#include <cstdio>

#include "app/ApplicationContext.h"
#include "app/ContextWorkflow.h"
#include "app/InertServices.h"
#include "app/SystemDiskImageEnvironment.h"
#include "core/FileUtils.h"
#include "core/LocaleMapping.h"
#include "core/OSFacts.h"

namespace zzapp {

namespace {

template <typename Interface, typename StandIn>
void standIn(ContextFactory<Interface>& factory) {
  if (!factory) factory = [](ApplicationContext&) { return std::make_unique<StandIn>(); };
}

}  // namespace

ContextServices ContextServices::withDefaults() const {
  ContextServices s = *this;
  if (!s.effectiveUid) s.effectiveUid = [] { return ::geteuid(); };
  if (!s.bundlePath) {
    s.bundlePath = [] {
      std::string path;
      return FileUtils::getSpecialFolderPath(19, path) ? path : std::string();
    };
  }
  if (!s.preferredLocale) {
    s.preferredLocale = [] {
      std::string locale;
      zevozo::GetPreferredProductLocale(locale);
      return locale;
    };
  }
  if (!s.processorKind) s.processorKind = [] { return zevozo::GetCachedProcessTranslationState(); };
  if (!s.writeStdout) {
    s.writeStdout = [](const std::string& text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
  }
  if (!s.diskImageEnvironment) {
    s.diskImageEnvironment = [] { return std::make_unique<SystemDiskImageEnvironment>(); };
  }
  if (!s.bearerAuthorization) s.bearerAuthorization = [] { return std::string(); };

  standIn<UserProfile, InertUserProfile>(s.userProfile);
  standIn<MessageGateway, InertMessageGateway>(s.messageGateway);
  if (!s.workflow) {
    s.workflow = [](ApplicationContext& context) {
      return std::unique_ptr<Workflow>(new ContextWorkflow(context));
    };
  }
  standIn<SurveyManager, InertSurveyManager>(s.surveyManager);
  standIn<CompatibilityCheck, InertCompatibilityCheck>(s.compatibilityCheck);
  standIn<ProductsData, InertProductsData>(s.productsData);
  standIn<FeaturesData, InertFeaturesData>(s.featuresData);
  standIn<AsyncProductInstallManager, InertAsyncProductInstallManager>(
      s.asyncProductInstallManager);
  standIn<VeviraWrapperHelper, InertVeviraWrapperHelper>(s.veviraWrapperHelper);
  standIn<ZORManager, InertZORManager>(s.zorManager);
  standIn<ProductInstallManager, InertProductInstallManager>(s.productInstallManager);
  standIn<OnboardingCarouselManager, InertOnboardingCarouselManager>(s.onboardingManager);
  standIn<OtherInstallerHandler, InertOtherInstallerHandler>(s.otherInstallerHandler);
  standIn<LctWorkflowHandler, InertLctWorkflowHandler>(s.lctWorkflowHandler);
  standIn<HelperToolCommunicator, InertHelperToolCommunicator>(s.helperToolCommunicator);
  standIn<InstallHelperInterface, InertInstallHelperInterface>(s.installHelper);
  standIn<AssetDownloader, InertAssetDownloader>(s.assetDownloader);
  standIn<zzui::ViewMediatorBase, InertSilentViewMediator>(s.silentViewMediator);
  if (!s.windowedViewMediator) {
    s.windowedViewMediator = [](ApplicationContext& context, int, char**, std::string&) {
      // Nobody can answer its dialogs: it answers them for the user.
      return std::unique_ptr<zzui::ViewMediatorBase>(new InertViewMediator([&context](int32_t a) {
        if (Workflow* workflow = context.workflow()) workflow->setCurrentUIAction(a);
      }));
    };
  }
  return s;
}

}  // namespace zzapp
