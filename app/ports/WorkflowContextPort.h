#pragma once
// WorkflowContext: what the workflow state machine takes from the application
// context. The application context implements it; tests use
// app/tests/support/FakeWorkflowContext.h.
//
// Contract:
// - The mode flags (isRoot .. isAppleSilicon) are settled before the workflow
//   thread starts, except isRoot (the test workflow sets it during
//   pre-initialisation) and isStubMode (the child learns it from the parent);
//   they may be read from any thread.
// - The stop flag, the screen start time and the proxy credentials are shared
//   between threads: the implementation keeps them atomic or under its own
//   mutex. proxyCredentials returns a copy.
// - Every reference returned lives as long as the context; the context
//   outlives the WorkflowManager that uses it. The services are called from
//   the workflow thread and from whatever thread raises an error.
// - No operation here calls back into the WorkflowManager.

#include <cstdint>
#include <string>
#include <vector>

#include "app/config/InstallMode.h"
#include "app/ServiceTypes.h"

namespace zzui {
class ViewMediatorBase;
}

namespace zzapp {

class AssetDownloader;
class AsyncProductInstallManager;
class CompatibilityCheck;
class ConfigXml;
class FeaturesData;
class HelperToolCommunicator;
class IngestWrapper;
class InstallHelperInterface;
class MessageGateway;
class OnboardingCarouselManager;
class OtherInstallerHandler;
class ProductInstallManager;
class ProductsData;
class ProgramRunner;
class SurveyManager;
class UserProfile;
class VeviraWrapperHelper;
class ZORManager;
class ZozovWrapper;

class WorkflowContext {
 public:
  virtual ~WorkflowContext() = default;

  // --- Mode flags ----------------------------------------------------------
  // The process has administrator rights (or runs the test workflow).
  virtual bool isRoot() const = 0;
  // The process is the elevated child.
  virtual bool isChild() const = 0;
  virtual bool isSilentMode() const = 0;
  virtual bool isStubMode() const = 0;
  virtual bool isVuzMode() const = 0;
  // The configuration's product code is "TEST": the workflow starts at the
  // welcome screen.
  virtual bool isTestWorkflow() const = 0;
  virtual int installMode() const = 0;  // InstallMode
  // The process runs translated on Apple silicon.
  virtual bool isAppleSilicon() const = 0;
  bool isSilentOrStubMode() const { return isSilentMode() || isStubMode(); }

  // --- Shared fields ---------------------------------------------------------
  // The stop flag of the workflow loop (also read by the gateway's worker).
  virtual bool isStopRequested() const = 0;
  virtual void requestStop() = 0;
  // When the current screen was entered, in seconds since the epoch.
  virtual void setScreenStartTime(int64_t seconds) = 0;
  // The proxy credentials the user typed or that were stored; secrets, never
  // logged.
  virtual ProxyCredentials proxyCredentials() const = 0;
  virtual void setProxyCredentials(const ProxyCredentials& credentials) = 0;
  // The proxy the proxy dialog asks for, "scheme://host:port" ("" when none is
  // known): `named` when it names one (the proxy that refused, where the
  // caller knows it), else the process's rule. A pair typed there answers
  // that proxy.
  virtual std::string proxyForPrompt(const std::string& named) = 0;
  // The process's command-line arguments without the program name (the
  // elevated child is started with them).
  virtual std::vector<std::string> commandLineArguments() const = 0;

  // --- Configuration and services ------------------------------------------
  virtual ConfigXml& config() = 0;
  virtual UserProfile& userProfile() = 0;
  virtual ProductsData& productsData() = 0;
  virtual CompatibilityCheck& compatibilityCheck() = 0;
  virtual ProductInstallManager& productInstallManager() = 0;
  virtual FeaturesData& featuresData() = 0;
  virtual SurveyManager& surveyManager() = 0;
  virtual MessageGateway& messageGateway() = 0;
  // Created on first request.
  virtual OtherInstallerHandler& otherInstallerHandler() = 0;
  virtual zzui::ViewMediatorBase& viewMediator() = 0;
  // The onboarding carousel; null when the run has none (only an in-app
  // installer has one).
  virtual OnboardingCarouselManager* onboardingManager() = 0;
  // The analytics facades (the process-wide instances in a real run).
  virtual ZozovWrapper& zozov() = 0;
  virtual IngestWrapper& ingest() = 0;

  // --- Product-install library ---------------------------------------------
  // The folder that holds the installer's application bundle (folder kind
  // 20). In the offline modes it is the offline layout, whose
  // "resources/ZaruzREZ.dylib" is the library to load. "" when unknown.
  virtual std::string offlineLayoutFolder() const = 0;
  // The value of the option --sourcePath= ("" when the option is absent).
  virtual std::string sourcePathOption() const = 0;
  // The applications XML and the bootstrap package "RADOD".
  virtual AssetDownloader& assetDownloader() = 0;
  // The run's temporary extraction folder (made on first request, deleted at
  // shutdown); "" when it cannot be made.
  virtual std::string tempExtractionFolder() = 0;

  // --- After the install ---
  // The offline layout's products, installed after the desktop application.
  virtual AsyncProductInstallManager& asyncProductInstallManager() = 0;
  // The privileged helper tool (re-blessed once the install is done).
  virtual HelperToolCommunicator& helperToolCommunicator() = 0;
  // Launches of the desktop service and of the desktop application.
  virtual ZORManager& zorManager() = 0;
  // The messaging wrapper the desktop service is reached through.
  virtual VeviraWrapperHelper& veviraWrapper() = 0;
  // The install helper: started by the child, connected to by the parent.
  virtual InstallHelperInterface& installHelper() = 0;
  // The name of the parent's install-helper channel (the same in both
  // processes: the parent hands it to the child).
  virtual std::string installHelperPipeName() const = 0;
  // The page locale ("en_US", "zh_CN", ...).
  virtual std::string locale() const = 0;
  // The client information handed to the page's messaging client, as compact
  // JSON text.
  virtual std::string clientInfoJson() = 0;
  // Starts outside programs (the launch agent's loader, an app-store copy of
  // the product); a root process starts them as the console user.
  virtual ProgramRunner& programRunner() = 0;

  // --- Welcome and sign-in ---------------------------------------------------
  // A browser for the sign-in in the external browser is installed; when not,
  // `reason` says why. The default has none.
  virtual bool isSSOBrowserInstalled(std::string& reason) {
    reason = "no browser";
    return false;
  }
  // The console user's Application Support folder (folder kind 13); "" when
  // unknown.
  virtual std::string applicationSupportFolder() const { return ""; }
};

}  // namespace zzapp
