#include "app/ContextServices.h"

#include <unistd.h>

#include <cstdio>

#include "app/ApplicationContext.h"
#include "app/gateways/ApplicationGatewayHost.h"
#include "app/gateways/ChannelInstallHelperInterface.h"
#include "app/gateways/ChannelMessageGateway.h"
#include "app/gateways/ChannelOtherInstallerHandler.h"
#include "app/rez_abi.h"
#include "app/workflow/ContextWorkflow.h"
#include "app/InertServices.h"
#include "app/gateways/SocketHelperToolCommunicator.h"
#include "app/SystemDiskImageEnvironment.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "app/workflow/WorkflowStateTable.h"
#include "core/FileUtils.h"
#include "core/LocaleMapping.h"
#include "core/OSFacts.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

// Installs a factory for StandIn only where none was given. The context argument is ignored, so
// StandIn must be default-constructible, and its pointer must convert to one of Interface.
template <typename Interface, typename StandIn>
void standIn(ContextFactory<Interface>& factory) {
  if (!factory) factory = [](ApplicationContext&) { return std::make_unique<StandIn>(); };
}

// The gateway over the context: its host is made before it and goes after it.
struct GatewayHostHolder {
  explicit GatewayHostHolder(ApplicationContext& context) : host(context) {}
  ApplicationGatewayHost host;
};

// Bases are constructed in the order listed and destroyed in reverse. With the holder first, the
// host is complete when ChannelMessageGateway receives it; as an ordinary member it would be
// constructed only after that base.
class ContextMessageGateway : private GatewayHostHolder, public ChannelMessageGateway {
 public:
  explicit ContextMessageGateway(ApplicationContext& context)
      : GatewayHostHolder(context), ChannelMessageGateway(host) {}
};

std::unique_ptr<OtherInstallerHandler> makeOtherInstallerHandler(ApplicationContext& context) {
  return std::make_unique<ChannelOtherInstallerHandler>(ContextOtherInstallerHooks(context));
}

std::unique_ptr<HelperToolCommunicator> makeHelperTool(ApplicationContext& context) {
  HelperToolSettings settings;
  // Passed as a callback rather than as values, so each call reads the locale, install mode and
  // proxy as they are at that moment. The captured reference has to stay valid for as long as the
  // communicator may ask.
  settings.facts = [&context] {
    ElevationFacts facts;
    facts.locale = context.locale();
    facts.installMode = context.installMode();
    facts.hasTestOption = context.commandLine().getOptionValue("test", facts.testOption);
    facts.isRoot = context.isRoot();
    // As this process's roads resolve the applications XML's address.
    size_t leftOff = 0;
    zzplatform::SystemProxy::GetSettingsToHandOver(context.config().getPackageServiceUrl(),
                                                   &facts.proxy, &leftOff);
    if (leftOff > 0) {
      // The count alone: the entries are the user's own text.
      AppLog(zevozo::kLogWarn, "ContextServices",
             "%zu of the desktop's proxy exceptions left off the child's no-proxy list: it cannot "
             "express them",
             leftOff);
    }
    return facts;
  };
  return std::make_unique<SocketHelperToolCommunicator>(std::move(settings));
}

}  // namespace

ContextServices ContextServices::withDefaults() const {
  // The copy leaves this set unchanged. Calling withDefaults on its own result replaces nothing,
  // since no member is empty by then.
  ContextServices s = *this;
  if (!s.effectiveUid) s.effectiveUid = [] { return ::geteuid(); };
  if (!s.bundlePath) {
    s.bundlePath = [] {
      std::string path;
      return FileUtils::getSpecialFolderPath(SpecialFolder::kRunningBundle, path) ? path
                                                                                  : std::string();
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
      // Writing by size instead of through a format keeps percent signs and embedded null bytes as
      // they are. The flush matters when standard output is a pipe or a file, where the text would
      // otherwise sit in the buffer.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
  }
  if (!s.diskImageEnvironment) {
    s.diskImageEnvironment = [] { return std::make_unique<SystemDiskImageEnvironment>(); };
  }

  standIn<UserProfile, InertUserProfile>(s.userProfile);
  if (!s.messageGateway) {
    s.messageGateway = [](ApplicationContext& context) {
      return std::unique_ptr<MessageGateway>(new ContextMessageGateway(context));
    };
  }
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
  if (!s.otherInstallerHandler) s.otherInstallerHandler = makeOtherInstallerHandler;
  standIn<LctWorkflowHandler, InertLctWorkflowHandler>(s.lctWorkflowHandler);
  if (!s.helperToolCommunicator) s.helperToolCommunicator = makeHelperTool;
  if (!s.installHelper) {
    s.installHelper = [](ApplicationContext& context) {
      InstallHelperSettings settings;
      // The key is fetched from the context when the interface asks for it, not when this factory
      // runs, so a key the context receives in between is still picked up.
      settings.key = [&context] { return context.installHelperKey(); };
      return std::unique_ptr<InstallHelperInterface>(
          new ChannelInstallHelperInterface(std::move(settings)));
    };
  }
  standIn<AssetDownloader, InertAssetDownloader>(s.assetDownloader);
  standIn<zzui::ViewMediatorBase, InertSilentViewMediator>(s.silentViewMediator);
  if (!s.windowedViewMediator) {
    // The process arguments and the locale are ignored here, so the locale stays as the caller
    // passed it. The workflow is looked up for each answer, and an answer that comes while there
    // is none is dropped.
    s.windowedViewMediator = [](ApplicationContext& context, int, char**, std::string&) {
      // Nobody can answer its dialogs: it answers them for the user.
      return std::unique_ptr<zzui::ViewMediatorBase>(new InertViewMediator([&context](int32_t a) {
        if (Workflow* workflow = context.workflow()) workflow->setCurrentUIAction(a);
      }));
    };
  }
  return s;
}

OtherInstallerHooks ContextOtherInstallerHooks(ApplicationContext& context) {
  // Finds the manager anew for each hook call. It yields null when the context has no workflow or
  // when another workflow factory was installed whose product is not a ContextWorkflow; the page
  // name is then empty, the progress 0, and terminate and raiseLockError do nothing.
  auto manager = [&context]() -> WorkflowManager* {
    auto* workflow = dynamic_cast<ContextWorkflow*>(context.workflow());
    return workflow ? &workflow->manager() : nullptr;
  };
  OtherInstallerHooks hooks;
  hooks.prodCode = [&context] { return context.config().getProdCode(); };
  hooks.waitTimeText = [&context] { return context.config().getInstallerWaitTime(); };
  hooks.pageName = [manager] {
    WorkflowManager* m = manager();
    return m ? WorkflowStateTable::screenName(m->currentScreen()) : std::string();
  };
  // The overall progress the page shows, not the desktop application's share.
  hooks.progress = [manager] {
    WorkflowManager* m = manager();
    // The cast drops any fraction, so a value just short of 100 is reported as 99 and not rounded
    // up.
    return m ? static_cast<int>(m->progress().progressPercent) : 0;
  };
  hooks.terminate = [manager] {
    if (WorkflowManager* m = manager()) {
      m->setState(TERMINATE_ZOV);
      m->setCurrentUIAction(kUIActionNone);
    }
  };
  hooks.raiseLockError = [manager] {
    if (WorkflowManager* m = manager()) {
      // The details go in first so that they are already in place when handleError runs.
      m->setErrorDetails("BootsrapperLockAcquireFailed");
      m->handleError(REZ_STATUS_ZARUZ_INSTALLER_RUNNING, true);
    }
  };
  hooks.sendViewCommand = [&context](const std::string& command) {
    if (zzui::ViewMediatorBase* view = context.viewMediator()) view->sendToView(command, "");
  };
  hooks.bringToFront = [&context] {
    if (zzui::ViewMediatorBase* view = context.viewMediator()) view->bringApplicationToFront();
  };
  hooks.sendEvent = [&context](const std::string& value, const ParamMap& params) {
    context.ingestWrapper()->sendEvent("", "Boot Strap", "check", "installer-running", value,
                                       params);
  };
  return hooks;
}

}  // namespace zzapp
