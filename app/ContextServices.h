#pragma once
// ContextServices: everything the application context takes from outside
// itself, gathered so that start-up can install the real ones and tests their
// fakes. Two kinds:
// - facts and small system operations (effective user, the running bundle,
//   the preferred locale, the processor kind, standard output, the disk-image
//   look-up);
// - factories of the managers the context owns. Each neighbouring subsystem
//   installs its factory at start-up; until then the inert stand-in of
//   InertServices.h is made. The default workflow is the state machine bound
//   to the context (ContextWorkflow.h); the default message gateway and
//   helper tool are the channel gateway (ChannelMessageGateway.h) and the
//   helper daemon's client (SocketHelperToolCommunicator.h); the default install
//   helper is the channel handshake (ChannelInstallHelperInterface.h).
//
// An empty member means "the default": withDefaults() fills every empty
// member with the system's answer or the stand-in's factory. Factories are
// called on the thread that constructs or initialises the context (the main
// thread) and must not call ApplicationContext::getInstance; they get the
// context as an argument instead.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "app/ports/AssetDownloaderPort.h"
#include "app/ports/AsyncProductInstallManagerPort.h"
#include "app/ports/CompatibilityCheckPort.h"
#include "app/ports/DiskImageEnvironmentPort.h"
#include "app/ports/FeaturesDataPort.h"
#include "app/ports/HelperToolCommunicatorPort.h"
#include "app/ports/InstallHelperInterfacePort.h"
#include "app/ports/LctWorkflowHandlerPort.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/OnboardingCarouselManagerPort.h"
#include "app/ports/OtherInstallerHandlerPort.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/ports/ProductsDataPort.h"
#include "app/ports/SurveyManagerPort.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/VeviraWrapperHelperPort.h"
#include "app/ports/WorkflowPort.h"
#include "app/ports/ZORManagerPort.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

class ApplicationContext;

template <typename T>
using ContextFactory = std::function<std::unique_ptr<T>(ApplicationContext&)>;

struct ContextServices {
  // --- Facts and system operations ------------------------------------------

  // The effective user id (geteuid).
  std::function<uid_t()> effectiveUid;
  // The application bundle the process runs from (folder kind 19: the
  // ".app" folder of the running executable, else the executable itself).
  std::function<std::string()> bundlePath;
  // The product locale from the user's preferred languages.
  std::function<std::string()> preferredLocale;
  // The process translation state: 1 native, 2 translated.
  std::function<int()> processorKind;
  // Writes the text to standard output as it is (no line end added) and
  // flushes it.
  std::function<void(const std::string&)> writeStdout;
  // The system look-up of mounted volumes and attached disk images.
  std::function<std::unique_ptr<DiskImageEnvironment>()> diskImageEnvironment;

  // --- Managers -----------------------------------------------------------

  ContextFactory<UserProfile> userProfile;
  ContextFactory<MessageGateway> messageGateway;
  ContextFactory<Workflow> workflow;
  ContextFactory<SurveyManager> surveyManager;
  ContextFactory<CompatibilityCheck> compatibilityCheck;
  ContextFactory<ProductsData> productsData;
  ContextFactory<FeaturesData> featuresData;
  ContextFactory<AsyncProductInstallManager> asyncProductInstallManager;
  ContextFactory<VeviraWrapperHelper> veviraWrapperHelper;
  ContextFactory<ZORManager> zorManager;
  ContextFactory<ProductInstallManager> productInstallManager;
  ContextFactory<OnboardingCarouselManager> onboardingManager;
  ContextFactory<OtherInstallerHandler> otherInstallerHandler;
  ContextFactory<LctWorkflowHandler> lctWorkflowHandler;
  ContextFactory<HelperToolCommunicator> helperToolCommunicator;
  ContextFactory<InstallHelperInterface> installHelper;
  ContextFactory<AssetDownloader> assetDownloader;

  // The windowed parent's mediator, built with the process arguments; it
  // loads its page translations for `locale` and may change it (to "en_US"
  // when there are none for it). Only this factory may bring up the display
  // toolkit: silent runs, the child and the unmount helper never call it.
  std::function<std::unique_ptr<zzui::ViewMediatorBase>(ApplicationContext&, int argc,
                                                        char** argv, std::string& locale)>
      windowedViewMediator;
  // The mediator of a windowless parent and of the elevated child.
  ContextFactory<zzui::ViewMediatorBase> silentViewMediator;

  // A copy with every empty member set to its default.
  ContextServices withDefaults() const;
};

struct OtherInstallerHooks;
// What the default other-installer handler reads and does through the
// context (its workflow, configuration, view and analytics), looked up when
// called.
OtherInstallerHooks ContextOtherInstallerHooks(ApplicationContext& context);

}  // namespace zzapp
