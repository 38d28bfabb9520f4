/*
 * Takes a starting run from the installer locks to the welcome screen, one state per handler. A
 * handler that sets no state leaves the run to an error, a dialog or a pending user action. Not
 * every run goes the whole way: a silent run leaves after the proxy step, a stub run goes from the
 * network check to the main screen, and the desktop app product skips the product checks. The
 * handlers keep nothing themselves; what they share, such as the proxy credentials, lives in the
 * context and the manager.
 */
#include "app/workflow/WorkflowStartupChecks.h"

#include <string>
#include <vector>

#include "app/ports/CompatibilityCheckPort.h"
#include "app/config/ConfigXml.h"
#include "app/IngestWrapper.h"
#include "app/ports/MessageGatewayPort.h"
#include "app/ports/OtherInstallerHandlerPort.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/ports/ProductsDataPort.h"
#include "app/ports/UserProfilePort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/rez_abi.h"
#include "app/workflow/WorkflowManager.h"
#include "app/ZozovWrapper.h"
#include "core/LogLevel.h"
#include "core/OSFacts.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

namespace {

constexpr const char* kWorkflowStartupChecksComponent = "WorkflowManager";
constexpr const char* kBootStrap = "Boot Strap";

// The lower minimum is for the two ESD modes: 10.11 passes there but is refused in the other
// modes.
constexpr zevozo::OSVersion kMinimumOS{10, 12, 0};
constexpr zevozo::OSVersion kMinimumOSOffline{10, 7, 0};

// The catalogue has no version of the product for this platform (the product
// install manager shows its dialog).
constexpr int kErrorProductUnavailable = 405;

}  // namespace

void WorkflowStartupChecks::registerHandlers(WorkflowManager& manager) {
  manager.setStateHandler(ACQUIRE_LOCKS, &WorkflowStartupChecks::acquireLocks);
  manager.setStateHandler(CHECK_GENERAL_SYSTEM_REQUIREMENTS,
                          &WorkflowStartupChecks::checkGeneralSystemRequirements);
  manager.setStateHandler(CHECK_FOR_PROXY, &WorkflowStartupChecks::checkForProxy);
  manager.setStateHandler(CHECK_FOR_NETWORK, &WorkflowStartupChecks::processNetworkCheckState);
  manager.setStateHandler(CHECK_FOR_PLATFORM_COMPATIBILITY,
                          &WorkflowStartupChecks::checkPlatformCompatibility);
  manager.setStateHandler(CHECK_PRODUCT_SYSTEM_REQUIREMENTS,
                          &WorkflowStartupChecks::checkProductSystemRequirements);
}

void WorkflowStartupChecks::acquireLocks(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  manager.setCurrentScreen(SPINNER_BEFORE_WELCOME_SCREEN);
  if (manager.acquireLocks()) {
    manager.setState(CHECK_GENERAL_SYSTEM_REQUIREMENTS);
    if (!context.isSilentOrStubMode()) {
      // Interactive runs only, the same ones that start the newcomer side below when they meet a
      // held lock.
      context.otherInstallerHandler().start(kOtherInstallerLockHolder);
    }
    return;
  }
  if (manager.lockConflictKind() != kLockConflictBootstrapperHeld) return;  // already raised
  // Nobody can answer for such a run, so the conflict becomes an error that ends it. The details
  // are set first, so that they are in the status when the error goes out.
  if (context.isSilentOrStubMode()) {
    manager.setErrorDetails("BootsrapperLockAcquireFailed");
    manager.handleError(InstallerLocks::kErrorLockFailed, 1);
    return;
  }
  // The installer that holds the lock is asked to come forward; the user
  // decides what follows.
  context.otherInstallerHandler().start(kOtherInstallerNewcomer);
  // The state stays ACQUIRE_LOCKS, so a retry tries the locks again.
  manager.setCurrentUIAction(kUIActionWaitForUser);
}

// Checks the volumes, then the processor, then the OS version, and stops at the first failure, so
// the user sees one error at a time. The proxy step is reached only when none of them fails.
void WorkflowStartupChecks::checkGeneralSystemRequirements(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  const WorkflowEnvironment& env = manager.environment();
  const int mode = context.installMode();
  // Affects only the OS minimum below. The processor check tests for kInstallModeEsd alone.
  const bool offline = mode == kInstallModeEsd || mode == kInstallModeOemEsd;

  // A volume whose case sensitivity cannot be told does not block: both
  // answers are needed.
  bool rootCaseSensitive = false;
  bool userCaseSensitive = false;
  std::string userFolder;
  const bool rootKnown = env.isVolumeCaseSensitive(env.systemRootFolder(), rootCaseSensitive);
  const bool userKnown = env.userInstallerFolder(userFolder) &&
                         env.isVolumeCaseSensitive(userFolder, userCaseSensitive);
  // One sensitive volume is enough to block once both are known. If the user folder cannot be
  // found, even a case-sensitive root passes.
  if (rootKnown && userKnown && (rootCaseSensitive || userCaseSensitive)) {
    AppLog(zevozo::kLogError, kWorkflowStartupChecksComponent,
           rootCaseSensitive ? "Drive is Case sensitive. Cannot Install."
                             : "User folder is Case sensitive. Cannot Install.");
    manager.handleError(REZ_STATUS_CASE_SENSITIVE_VOLUME, 0);
    return;
  }

  // Compares the build's declared platform with the processor, so on Apple silicon an ESD package
  // built for another platform stops here.
  if (mode == kInstallModeEsd && context.isAppleSilicon() &&
      manager.applicationInfo().applicationPlatform != "macarm64") {
    AppLog(zevozo::kLogWarn, kWorkflowStartupChecksComponent,
           "The application is not supported on macarm64.");
    manager.handleError(REZ_STATUS_INVALID_ARCHITECTURE, 0);
    return;
  }

  zevozo::OSVersion version;
  if (!env.currentOSVersion(version)) {
    // Nothing to compare: the product's own requirements check comes later.
    AppLog(zevozo::kLogWarn, kWorkflowStartupChecksComponent,
           "The OS version could not be read; not checked.");
  } else if (zevozo::CompareOSVersions(version, offline ? kMinimumOSOffline : kMinimumOS) < 0) {
    // A run without dialogs needs only the code. The interactive branch builds its own alert
    // instead of calling handleError, because the message and the retryable value depend on
    // whether the legacy application is available.
    if (context.isSilentOrStubMode()) {
      manager.handleError(REZ_STATUS_INCOMPATIBLE_OS, 0);
    } else {
      const bool legacy = context.config().isLegacyDudarAvailable();
      manager.setErrorDetails("older-os");
      WorkflowManager::ErrorAlert alert;
      alert.messageKey =
          legacy ? "dud.error.init.compatibility.osVersion.misMatch.dudarOneAvailable.mac"
                 : "dud.error.init.compatibility.osVersion.misMatch.upgradeOS";
      alert.retryable = legacy ? 5 : 0;
      alert.codeText = "21";
      alert.titleKey = "dud.error.install.title";
      alert.source = kErrorSourceInstaller;
      manager.showErrorAlert(alert);
    }
    // Reached from both branches, so the event is also sent for a silent or stub run whose end is
    // already set.
    context.ingest().sendEvent("", kBootStrap, "detect", "bf-installer", "older-os", {});
    AppLog(zevozo::kLogWarn, kWorkflowStartupChecksComponent, "Current OS is not supported.");
    return;
  }
  manager.setState(CHECK_FOR_PROXY);
}

void WorkflowStartupChecks::checkForProxy(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  UserProfile& profile = context.userProfile();
  profile.isRuvodiInitialized();
  ProxyCredentials stored;
  // Without a stored pair this step changes nothing and the run simply moves on.
  if (profile.getProxyCredentials(stored)) {
    context.setProxyCredentials(stored);
    // Read back from the context, so that the profile, the view and both wrappers get exactly the
    // pair the context now holds.
    const ProxyCredentials credentials = context.proxyCredentials();
    profile.setProxyCredentials(credentials);
    context.viewMediator().setProxyCredentials(credentials.userName, credentials.password);
    context.zozov().setProxyCredentials(credentials.userName, credentials.password);
    context.ingest().setProxyCredentials(credentials.userName, credentials.password);
  }
  // A silent run goes straight to the desktop application's install.
  manager.setState(context.isSilentMode() ? DOWNLOAD_AND_LOAD_REZ : CHECK_FOR_NETWORK);
}

// Sorts the network state into three outcomes: a proxy that wants credentials prompts, offline is
// an error, and the rest goes on. Stub runs have their own ending, since they go to the main
// screen and not through the product checks.
void WorkflowStartupChecks::processNetworkCheckState(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  manager.view().showSpinnerScreen(kSpinnerPlain);
  UserProfile& profile = context.userProfile();
  int network;
  if (manager.takeNetworkRecheck()) {
    // The sign-in library gets the typed pair for the check alone: it is
    // remembered, when the user asked, only once the welcome step hands it over.
    ProxyCredentials typed = context.proxyCredentials();
    // Changes this copy only; the context keeps the user's choice for later.
    typed.remember = false;
    profile.setProxyCredentials(typed);
    network = profile.checkNetworkAgain();
  } else {
    network = profile.getNetworkState(false);
  }
  // Tested before the stub branch, so a stub run prompts as well. The state stays
  // CHECK_FOR_NETWORK, and the check can run again with what was typed.
  if (network == kNetworkProxyAuthenticationNeeded) {
    manager.showProxyAlert();  // the credentials come back as a UI action
    return;
  }
  if (context.isStubMode()) {
    WorkflowManager::ErrorAlert alert;
    if (network == kNetworkOffline) {
      AppLog(zevozo::kLogError, kWorkflowStartupChecksComponent,
             "Inside processNetworkCheckState. Terminating due to network error");
      alert.codeText = "719";
      alert.source = kErrorSourceInstaller;
      // In stub mode showErrorAlert itself moves to TERMINATE_ZOV with 719 as the exit code, so no
      // state is set here. The same holds for 24 below.
      manager.showErrorAlert(alert);
      return;
    }
    // A stub run must have its message gateway before it shows the main screen; a failure here
    // ends the run.
    if (context.messageGateway().InitMessageGateway(context.commandLineArguments())) {
      manager.setState(SHOW_MAIN_SCREEN);
      return;
    }
    AppLog(zevozo::kLogError, kWorkflowStartupChecksComponent,
           "Inside processNetworkCheckStateprocessNetworkCheckState. User cancelled on elevation "
           "permission");
    alert.codeText = "24";
    alert.source = kErrorSourceLibrary;
    manager.showErrorAlert(alert);
    return;
  }
  if (network == kNetworkOffline) {
    // No single address failed, so the url is empty, which also clears the error param of an
    // earlier failure.
    manager.handleNetworkError("");
    return;
  }
  manager.setState(CHECK_FOR_PLATFORM_COMPATIBILITY);
}

void WorkflowStartupChecks::checkPlatformCompatibility(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  ConfigXml& config = context.config();
  // Goes past the product requirements check too, not just this one.
  if (config.isDesktopAppProduct()) {
    manager.setState(SHOW_WELCOME_SCREEN);
    return;
  }
  ProductsData& products = context.productsData();
  // Fetched first, because the availability and translation questions below are about this
  // product's data.
  products.fetchProductsData(config.getProdCode(), true);
  if (!products.isProductAvailableForPlatform()) {
    // This error does not hold up the run: the welcome screen follows, and the requirements check
    // is skipped for a product that has no version here.
    context.productInstallManager().showProductInstallError(kErrorProductUnavailable, "");
    manager.setState(SHOW_WELCOME_SCREEN);
  } else if (products.isTranslationModeEnabled()) {
    // No state is set, so the run stays here until the user chooses.
    manager.showConfirmationDialog("dud.error.install.translated.version.macarm64",
                                   "dud.error.install.translated.version.title", "703",
                                   kErrorSourceInstaller, "", 2);
  } else {
    manager.setState(CHECK_PRODUCT_SYSTEM_REQUIREMENTS);
  }
}

void WorkflowStartupChecks::checkProductSystemRequirements(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  // Runs before the in-app test, so the launch path is recorded for both kinds of installer. The
  // result is not needed, as it is always 0.
  checkAppStoreInstalledProduct(manager);
  if (!context.config().isInAppInstaller()) {
    manager.setState(SHOW_WELCOME_SCREEN);
    return;
  }
  CompatibilityCheck& compatibility = context.compatibilityCheck();
  compatibility.fetchHardwareSummary(true);
  CompatibilityReason reason;
  std::string minimumOs;
  ParamMap zozovParams;
  ParamMap ingestParams;
  // Fills all four arguments, and the branches below read them: reason and minimumOs choose the
  // dialog, the two maps go out with the events.
  const int result =
      compatibility.getLatestApplicableVersion(reason, minimumOs, zozovParams, ingestParams);

  // Reports one outcome to both receivers. It captures the maps by reference, so it must be called
  // only after they are filled; each path below calls it once.
  auto sendEvents = [&](const char* name, const char* value) {
    context.zozov().sendServiceEventWithParams(name, zozovParams);
    context.ingest().sendEvent(name, kBootStrap, "detect", "system", value, ingestParams);
  };

  if (result == kNotCompatible) {
    sendEvents("zov-compatibility-check-fail", "not-compatible");
    // Index -1 means that no listed reason applies. Without a minimum OS the generic dialog is
    // shown; with one, the next branch names that version; any other index shows the reasons as
    // they came.
    if (reason.reasonIndex == -1 && minimumOs.empty()) {
      manager.setErrorDetails("not-compatible-generic");
      WorkflowManager::ErrorAlert alert;
      alert.messageKey = "dud.error.init.compatibility.product.generic";
      alert.retryable = 3;
      alert.codeText = "21";
      alert.titleKey = alert.messageKey + ".title";
      alert.fixes = {"product.generic"};
      alert.source = kErrorSourceLibrary;
      manager.showErrorAlert(alert);
    } else if (reason.reasonIndex == -1) {
      std::string details =
          context.viewMediator().getLocalizedString("dud.error.product.update.details");
      // Fills the placeholders of the localized text: with a minimum of 12.0, "{minOS}" becomes
      // "12.0". The finished sentence is then passed as the only fix.
      zevozo::StringUtils::replaceAll(details, "{minOS}", minimumOs);
      zevozo::StringUtils::replaceAll(details, "{appName}", context.config().getProductName());
      manager.setErrorDetails("not-compatible-minOs");
      manager.showCompatibilityErrorAlert("21", {details});
    } else {
      manager.setErrorDetails("not-compatible");
      manager.showCompatibilityErrorAlert("21", reason.reasons);
    }
    return;
  }
  if (result == kOnlyOlderVersionCompatible) {
    sendEvents("zov-compatibility-check-old-version", "older-version-compatible");
    manager.setErrorDetails("older-version-compatible");
    WorkflowManager::ErrorAlert alert;
    alert.messageKey = "dud.error.init.compatibility.product.olderVersionAvailable";
    // The view gets this 2 as it is, while the status record stores 1. No code text is set, so the
    // recorded one is left alone.
    alert.retryable = 2;
    alert.titleKey = alert.messageKey + ".title";
    alert.source = kErrorSourceNone;
    manager.showErrorAlert(alert);
    return;
  }
  // Any result other than the two handled above counts as a pass.
  sendEvents("zov-compatibility-check-pass", "current-version-compatible");
  manager.setState(SHOW_WELCOME_SCREEN);
}

int WorkflowStartupChecks::checkAppStoreInstalledProduct(WorkflowManager& manager) {
  WorkflowContext& context = manager.context();
  const WorkflowEnvironment& env = manager.environment();
  std::string bundleId;
  // Without a bundle id there is nothing to look for, so no event is sent. The "no" event below
  // means that the id was known but no usable executable was found.
  if (!context.productsData().getLanguageSetBundleId(bundleId) || bundleId.empty()) return 0;
  std::string appPath;
  std::string executable;
  // Each lookup feeds the next, and && stops at the first failure, so executable is tested only
  // after it has been filled. A path that names a directory does not count as an executable.
  const bool found = env.appPathForBundleId(bundleId, appPath) &&
                     env.bundleExecutablePath(appPath, executable) && !executable.empty() &&
                     !env.isDirectory(executable);
  const ParamMap params = {{"event.build", bundleId}};
  if (!found) {
    context.ingest().sendEvent("zov-appstore-installed-product", kBootStrap, "detect",
                               "non-zor-install", "no", params);
    return 0;
  }
  // Set only on success; when nothing is found, a path recorded earlier stays.
  manager.setProductLaunchPath(executable);
  AppLog(zevozo::kLogInfo, kWorkflowStartupChecksComponent, "Found product launch path : %s",
         executable.c_str());
  // The service event is sent only for a found copy, while the ingest event reports both outcomes.
  context.zozov().sendServiceEvent("zov-appstore-installed-product");
  context.ingest().sendEvent("zov-appstore-installed-product", kBootStrap, "detect",
                             "non-zor-install", "yes", params);
  return 0;
}

}  // namespace zzapp
