#pragma once
// Inert stand-ins for the neighbouring services of the Install program: the
// application context's defaults, for every service that the program or a
// test does not set. Each logs once
// per process (level 30, its interface's name as component) that it stands
// in. None reports a success that the real service could fail: launches,
// fetches, installs and channel set-up report failure; queries answer as the
// real service does when it has nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/ports/AssetDownloaderPort.h"
#include "app/ports/AsyncProductInstallManagerPort.h"
#include "app/ports/CompatibilityCheckPort.h"
#include "app/ports/FeaturesDataPort.h"
#include "app/ports/HelperToolCommunicatorPort.h"
#include "app/IngestWrapper.h"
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
#include "app/ports/ZORManagerPort.h"
#include "app/ZozovWrapper.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {

// Logs "<name> stands in: <what it does>" once per process for `name`.
void AnnounceStandIn(const char* name, const char* behaviour);

// Sign-in: initialised at once, online, no stored proxy credentials, nobody
// signed in, empty profile.
class InertUserProfile : public UserProfile {
 public:
  InertUserProfile();
  void initialize(const std::string&) override {}
  // Nothing signs in and nothing checks the network: neither a ready sign-in
  // library nor a reachable service can be vouched for.
  bool isRuvodiInitialized() override { return false; }
  int getNetworkState(bool) override { return kNetworkOffline; }
  bool getProxyCredentials(ProxyCredentials&) override { return false; }
  void setProxyCredentials(const ProxyCredentials&) override {}
  bool checkIfUserLoggedIn() override { return false; }
  DeviceTokenResult storeDeviceTokenAndGetUserProfile() override;
  bool isType1Account() override { return false; }
  UserProfileFields getProfileFields() override { return {}; }
  // No sign-in library: no page, no browser sign-in, no code exchange.
  std::string getVoriroUrl(std::string& error) override {
    error = "Failure";
    return "";
  }
  bool getWebSSOUrls(std::string&, std::string&) override { return false; }
  bool getDeviceTokenFromAuthCode(const std::string&) override { return false; }
};

// Older analytics: events accepted and dropped, empty code-name tables.
class InertZozovWrapper : public ZozovWrapper {
 public:
  InertZozovWrapper();
  void flushAndShutdown() override {}
  void sendServiceEvent(const std::string&) override {}
  void sendServiceEventWithParams(const std::string&, ParamMap&) override {}
  void sendDownloadStartEvent() override {}
  void sendDownloadEndEvent(const REZProgressInfo&) override {}
  void sendDownloadFatalErrorEvent(const std::string&, const std::string&, bool,
                                   const REZProgressInfo&) override {}
  void sendInstallStartEvent() override {}
  void sendInstallEndEvent() override {}
  void sendInstallFatalErrorEvent(const std::string&) override {}
  void sendDownloadRetryEvent(const std::string&) override {}
  void sendQuitClickedEvent() override {}
  bool sendCarouselLoadEvent(bool) override { return false; }
  void sendDataCollectionConsentEvent(const ParamMap&, bool) override {}
  void sendProxyModeEvent() override {}
  void setProxyCredentials(const std::string&, const std::string&) override {}
  void setInstallType(const std::string&) override {}
  void setInstalledVersion(const std::string&) override {}
  void setUserGuid(const std::string&) override {}
  void setCountryCode(const std::string&) override {}
  void setInstallResult(const std::string&) override {}
  std::string getREZStatusName(int code) override { return std::to_string(code); }
  std::string getDownloadErrorName(int code) override { return std::to_string(code); }
};

// Ingest analytics: events accepted and dropped; the started flags are kept
// because the install thread reads back what it set.
class InertIngestWrapper : public IngestWrapper {
 public:
  InertIngestWrapper();
  void initialize(bool) override {}
  void flushAndShutdown() override {}
  int sendEvent(const std::string&, const std::string&, const std::string&, const std::string&,
                const std::string&, const ParamMap&) override {
    return 0;
  }
  int sendErrorEvent(const std::string&, const std::string&, const std::string&, int,
                     const std::string&, const std::string&, int, const ParamMap&) override {
    return 0;
  }
  void sendQuitClickedEvent() override {}
  std::string getInstallSubcategory() override;
  void addREZStatusData(const std::string&, ParamMap&, std::string& out) override { out.clear(); }
  // No screens are followed: the subcategory of the installer's own screens.
  std::string getSubcategory() override { return "VORIRO"; }
  void addProgressParams(ParamMap&) override {}
  void addErrorParams(ParamMap&) override {}
  void addPageParams(ParamMap&) override {}
  void setUserGuid(const std::string&) override {}
  void setUserServiceCode(const std::string&) override {}
  void setUserServiceLevel(const std::string&) override {}
  void setCountryCode(const std::string&) override {}
  void setProxyCredentials(const std::string&, const std::string&) override {}
  void setUpdateFlag(bool update) override { update_ = update; }
  void setInstalledVersion(const std::string&) override {}
  void setDownloadStarted(bool started) override { downloadStarted_ = started; }
  bool isDownloadStarted() override { return downloadStarted_; }
  void setInstallStarted(bool started) override { installStarted_ = started; }
  bool isInstallStarted() override { return installStarted_; }

 private:
  std::atomic<bool> update_{false};
  std::atomic<bool> downloadStarted_{false};
  std::atomic<bool> installStarted_{false};
};

// No survey: nothing to fetch, nothing on screen.
class InertSurveyManager : public SurveyManager {
 public:
  InertSurveyManager();
  void startSurveyWorkflow() override {}
  bool isSurveyComplete() override { return true; }
  void submitSurveyAnswers() override {}
  void handleSurveyRendered(const std::string&) override {}
  void handleSurveyAction(const std::string&) override {}
  void setSurveyState(int) override {}
};

class InertOnboardingCarouselManager : public OnboardingCarouselManager {
 public:
  InertOnboardingCarouselManager();
  void startOnboardingWorkflow() override {}
  void showOnboarding() override {}
  void handleOnboardingRendered(const std::string&) override {}
  void handleOnboardingAction(const std::string&) override {}
};

// Log collection: logs that it is unavailable.
class InertLctWorkflowHandler : public LctWorkflowHandler {
 public:
  InertLctWorkflowHandler();
  void startLctWorkflow(const std::string& errorCodeText) override;
};

// Offline products: the path is kept, no products are found, none installed.
class InertAsyncProductInstallManager : public AsyncProductInstallManager {
 public:
  InertAsyncProductInstallManager();
  void setProductsPath(const std::string& path) override { productsPath_ = path; }
  const std::string& productsPath() const { return productsPath_; }
  bool isAsyncInstallSupported() override { return false; }
  int parseProductsXml() override { return 0; }
  void installAsyncProducts() override;
  void handleProductDeploymentEvent(const std::string&) override {}

 private:
  std::string productsPath_;
};

// Launches: none happens, each reports failure.
class InertZORManager : public ZORManager {
 public:
  InertZORManager();
  bool launchZUD() override { return false; }
  bool launchRUV(bool, bool, bool, bool) override { return false; }
  bool launchRUVForCurrentState() override { return false; }
  bool isProductInfoXmlSent() override { return false; }
};

// No catalogue to check against: compatible, without reasons.
class InertCompatibilityCheck : public CompatibilityCheck {
 public:
  InertCompatibilityCheck();
  void fetchHardwareSummary(bool) override {}
  int getLatestApplicableVersion(CompatibilityReason& reason, std::string&, ParamMap&,
                                 ParamMap&) override;
};

// The fetch fails; the fields are plain values with their defaults, safe to
// read and write from several threads.
class InertFeaturesData : public FeaturesData {
 public:
  InertFeaturesData();
  bool fetchFeatures() override { return false; }
  bool isLctEnabled() override;
  bool isLctEnabledForError(const std::string& errorCode) override;
  void setLctEnabled(bool enabled) override;
  bool isLctConsentPrechecked() override;
  void setLctConsentPrechecked(bool prechecked) override;
  std::string getLctErrorCodeList() override;
  void setLctErrorCodeList(const std::string& list) override;
  std::string getLctManifestUrl() override;
  void setLctManifestUrl(const std::string& url) override;
  std::vector<std::string> getRefProductList() override { return {}; }

 private:
  std::mutex mutex_;
  bool lctEnabled_ = false;
  bool lctConsentPrechecked_ = true;
  std::string lctErrorCodeList_;
  std::string lctManifestUrl_;
};

// The catalogue fetch fails, which the real catalogue answers with "available".
class InertProductsData : public ProductsData {
 public:
  InertProductsData();
  bool fetchProductsData(const std::string&, bool) override { return false; }
  bool isProductAvailableForPlatform() override { return true; }
  bool isTranslationModeEnabled() override { return false; }
  bool getLanguageSetBundleId(std::string&) override { return false; }
  std::vector<std::string> getProductVersions() override { return {}; }
  std::string getLatestVersion() override { return "0.0"; }
  bool isVersionApplicable(const std::string&) override { return false; }
  std::string getCompatibilityCheckScript(const std::string&) override { return ""; }
  bool getOSRanges(const std::string&, std::vector<std::string>&) override { return false; }
  std::string getSystemRequirementURL() override { return ""; }
};

class InertProductInstallManager : public ProductInstallManager {
 public:
  InertProductInstallManager();
  void registerWithAppBL() override {}
  void productPerformAction(int) override {}
  void resetResponseTimer() override {}
  void updateCancelButtonState(int) override {}
  void showProductInstallError(int, const std::string&) override {}
  void processAppsBLMsg(int, const std::string&) override {}
  bool isWaitingForUser() override { return false; }
};

class InertVeviraWrapperHelper : public VeviraWrapperHelper {
 public:
  InertVeviraWrapperHelper();
  bool initialize() override { return false; }
};

// Downloads fail with the internal error 1, details "AssetDownloaderUnavailable"
// (a download error code would send the user looking for a network fault that
// is not there); nothing parses, no token.
class InertAssetDownloader : public AssetDownloader {
 public:
  InertAssetDownloader();
  bool downloadApplicationsXml(std::string& path, WorkflowErrorSink& errors) override;
  bool downloadAsset(const std::string&, const std::string&, WorkflowErrorSink& errors) override;
  int parseApplicationInfoXML(RuvApplicationInfo&, const std::string&) override {
    return kApplicationInfoUnreadable;
  }
  void cancel() override {}
  std::string getBearerAuthorizationValue() override { return ""; }
};

// Gateway: never connected, packets dropped, no child started.
class InertMessageGateway : public MessageGateway {
 public:
  InertMessageGateway();
  int sendPacket(int, const std::string&) override { return kGatewayNotReady; }
  bool InitMessageGateway(const std::vector<std::string>&) override { return false; }
  void sendInitMessage() override {}
  void sendToOtherViewMediator(const std::string&, const std::string&, bool) override {}
  void sendProxyData() override {}
  void setRuvVersion(const std::string&) override {}
  void setLctManifestUrl(const std::string&) override {}
  void startLogCollection() override {}
  void waitForChannelEnd() override {}
  int getConnectionState() override { return kGatewayInactive; }
  std::string getFailureSuffix() override { return ""; }
};

// Helper tool: nothing blessed, no child launched.
class InertHelperToolCommunicator : public HelperToolCommunicator {
 public:
  InertHelperToolCommunicator();
  bool launchElevatedChild(MessageGateway&) override { return false; }
  bool blessHelperTool() override { return false; }
  int reBlessHelperToolUsingZOV() override { return kReBlessNotSupported; }
};

// Install helper: not started, no channel.
class InertInstallHelperInterface : public InstallHelperInterface {
 public:
  InertInstallHelperInterface();
  bool launchInstallHelper(const std::string&) override { return false; }
  bool handshake(const std::string&) override { return false; }
};

class InertOtherInstallerHandler : public OtherInstallerHandler {
 public:
  InertOtherInstallerHandler();
  bool start(int role) override;
  void sendActiveMessage() override {}
};

// The windowed view mediator: no window, no texts, no display toolkit. Nobody
// can answer a dialog, so every one ("showErrorAlert", "showProxyAlert",
// "showQuitConfirmation", "showLCTQuitConfirm") is answered at once with
// Quit through answerUser (a WorkflowUIAction; null: not answered), and the
// dialog is logged with its data so the log says why the run ended.
class InertViewMediator : public zzui::ViewMediatorBase {
 public:
  explicit InertViewMediator(std::function<void(int32_t action)> answerUser = nullptr);
  void sendToView(const std::string& command, const std::string& data) override;
  void onMessageFromView(const std::string&, const std::string&) override {}

 private:
  std::function<void(int32_t)> answerUser_;
};

// The mediator of windowless runs: view commands and page messages dropped.
class InertSilentViewMediator : public zzui::ViewMediatorBase {
 public:
  InertSilentViewMediator();
  void sendToView(const std::string&, const std::string&) override {}
  void onMessageFromView(const std::string&, const std::string&) override {}
};

}  // namespace zzapp
