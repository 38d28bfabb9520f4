#pragma once
// ApplicationContext: the installer's process-wide singleton. It holds what
// the process learned at start-up (options, configuration, locale, platform,
// the disk image it runs from, the mode flags), the proxy credentials the user
// typed, the application logger, and owns every manager of the installer side.
// Every other part reaches it through getInstance() and reads it through the
// accessors below. Log component "ApplicationContext".
//
// Life: getInstance() creates it on the main thread (logging set-up, the
// processor kind, the managers userProfile .. zorManager); preInitialize once;
// in normal runs initialize once and startWorkflow once; shutdown() ends it.
// The managers are made before pre-initialisation: their constructors must
// not rely on the flags, which are decided later.
//
// Threads: the flags decided by the constructor, preInitialize and initialize
// are written on the main thread before the threads that read them exist, and
// are read-only afterwards (isRoot may still change inside preInitialize, for
// the test workflow). What later threads write is safe to share: the stop
// request, the stub-mode flag and the screen start time are atomic; the proxy
// credentials, the desktop application's version, the temporary extraction
// folder, the session facts the child receives from its parent and the
// managers made on first request are guarded by one mutex.
//
// Files: the log "ROZ.log" in <console user>/Library/Logs/Zadarizizo/RUV
// (target and logger "RADE_Zuvi"); for a root process the marker
// "caps/caps.db" in folder kind 21; the bundle's Contents/Resources/config.xml;
// "N4Config.xml" in folder kind 37; "survey.test" in folder kind 24.

#include <json/value.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config/ConfigXml.h"
#include "app/ContextServices.h"
#include "app/IngestWrapper.h"
#include "app/config/InstallMode.h"
#include "app/ServiceTypes.h"
#include "app/ZozovWrapper.h"
#include "core/CommandLineParser.h"

namespace zevozo {
class Logger;
class LogTargetDefault;
}  // namespace zevozo

namespace zzapp {

class WorkflowManager;

// The installer's own version, written in the last log line of a run.
extern const char* const kInstallerVersion;

class ApplicationContext {
 public:
  // --- The singleton --------------------------------------------------------

  // Never null: creates the context on first call with the services installed
  // by setServices (their defaults where none were given). Creation belongs
  // to the main thread; later calls from any thread return the same object
  // until shutdown.
  static ApplicationContext* getInstance();
  // Sets the stop request, destroys the context (see the destructor) and
  // clears the instance. Nothing happens when there is no instance.
  static void shutdown();
  // The services the next getInstance() creates the context with.
  static void setServices(const ContextServices& services);
  static bool hasInstance();

  ~ApplicationContext();
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  // --- Start-up -------------------------------------------------------------

  // Options, caps marker, locale, configuration (config.xml, embedded product
  // details, N4Config.xml, --environment=), update detection, offline-layout
  // and silent-mode decision, ingest start. False only for a silent run from
  // an offline layout without administrator rights (after printing why).
  bool preInitialize(int argc, const char* const* argv);
  // View mediator, product install manager, onboarding (in-app installer),
  // the child's gateway or the administrator's helper-tool bless. False only
  // when the child's gateway cannot be set up.
  bool initialize(int argc, char** argv);
  bool startWorkflow();

  // --- Flags ----------------------------------------------------------------

  bool isRoot() const { return isRoot_; }
  bool isChild() const { return isChild_; }
  bool isUnmountRun() const { return isUnmountRun_; }
  bool isTestWorkflow() const { return isTestWorkflow_; }
  bool isSilentMode() const { return isSilentMode_; }
  bool isVuzMode() const { return isVuzMode_; }
  bool isUpdate() const { return isUpdate_; }
  bool isStubMode() const { return isStubMode_.load(); }
  void setStubMode(bool stub) { isStubMode_.store(stub); }
  bool isSilentOrStubMode() const { return isSilentMode_ || isStubMode_.load(); }
  int installMode() const { return installMode_; }
  int processorKind() const { return processorKind_; }
  bool isIntelProcessor() const { return processorKind_ == kProcessorIntel; }
  bool isAppleSilicon() const { return processorKind_ == kProcessorAppleSilicon; }
  // "survey.test" exists in folder kind 24.
  bool isSurveyTestMode() const;

  bool isStopRequested() const { return stopRequested_.load(); }
  void requestStop() { stopRequested_.store(true); }
  int64_t screenStartTime() const { return screenStartTime_.load(); }
  void setScreenStartTime(int64_t secondsSinceEpoch) { screenStartTime_.store(secondsSinceEpoch); }

  // --- Texts decided at start-up ----------------------------------------------

  const std::string& locale() const { return locale_; }
  const std::string& platform() const { return platform_; }  // "mac" / "macarm64"
  // The child takes these three from its parent's <init> message.
  std::string installHelperPipeName() const;
  void setInstallHelperPipeName(const std::string& name);
  const std::string& workflowId() const { return workflowId_; }
  const std::string& zovInstallerWorkflowId() const { return zovInstallerWorkflowId_; }
  // The run's install-helper key (random, made by the parent): it signs the
  // proof of the install-helper handshake. A secret: never logged.
  std::string installHelperKey() const;
  void setInstallHelperKey(const std::string& key);
  std::string sessionGuid() const;
  void setSessionGuid(const std::string& guid);
  std::string edtWorkflow() const;
  void setEdtWorkflow(const std::string& text);
  const std::string& mountedVolumePath() const { return mountedVolumePath_; }
  const std::string& dmgPath() const { return dmgPath_; }
  // The running application bundle (folder kind 19 of this process).
  const std::string& bundlePath() const { return bundlePath_; }

  const zevozo::CommandLineParser& commandLine() const { return commandLine_; }
  // The process arguments given to preInitialize, without the program name.
  const std::vector<std::string>& arguments() const { return arguments_; }
  ConfigXml& config() { return config_; }
  const ConfigXml& config() const { return config_; }
  // The answers the context gives the configuration model; a component that
  // adds its own (the workflow's state questions) extends a copy of these.
  ConfigXmlQueries configQueries();
  zevozo::Logger* logger() const { return logger_.get(); }

  // --- Values shared with later threads ---------------------------------------

  ProxyCredentials getProxyCredentials() const;
  // A pair without its proxy (typed or remembered in this process) belongs
  // to the proxy the last proxy dialog named (proxyForPrompt), or before any
  // dialog to the one the rule there gives.
  void setProxyCredentials(const ProxyCredentials& credentials);
  // The proxy the proxy dialog shown now asks for, "scheme://host:port" ("" when
  // this process knows none): `named` where it is one (the proxy that
  // refused a web view's load), else the one whose 407 a road of this
  // process met last (the window, the child or a root run alike), and before
  // any 407, in the window, the one the system gives for the workflow
  // service, whose 407 the start-up meets. Noted, so that the pair typed
  // there answers the proxy the dialog named, whatever asks in between.
  std::string proxyForPrompt(const std::string& named = "");
  std::string ruvVersion() const;
  void setRuvVersion(const std::string& version);

  // --- Managers (owned; null only where said) -------------------------------

  UserProfile* userProfile() const { return userProfile_.get(); }
  MessageGateway* messageGateway() const { return messageGateway_.get(); }
  Workflow* workflow() const { return workflow_.get(); }
  // The state machine of the context's own workflow (ContextWorkflow); null
  // when the services made another workflow, or none.
  WorkflowManager* workflowManager() const;
  SurveyManager* surveyManager() const { return surveyManager_.get(); }
  CompatibilityCheck* compatibilityCheck() const { return compatibilityCheck_.get(); }
  ProductsData* productsData() const { return productsData_.get(); }
  FeaturesData* featuresData() const { return featuresData_.get(); }
  AsyncProductInstallManager* asyncProductInstallManager() const {
    return asyncProductInstallManager_.get();
  }
  VeviraWrapperHelper* veviraWrapperHelper() const { return veviraWrapperHelper_.get(); }
  ZORManager* zorManager() const { return zorManager_.get(); }
  HelperToolCommunicator* helperToolCommunicator() const { return helperToolCommunicator_.get(); }
  InstallHelperInterface* installHelper() const { return installHelper_.get(); }
  AssetDownloader* assetDownloader() const { return assetDownloader_.get(); }
  // Null until initialize.
  zzui::ViewMediatorBase* viewMediator() const { return viewMediator_.get(); }
  ProductInstallManager* productInstallManager() const { return productInstallManager_.get(); }
  // Null unless initialize ran for an in-app installer.
  OnboardingCarouselManager* onboardingManager() const { return onboardingManager_.get(); }
  // The analytics facades (process-wide singletons, flushed in the teardown).
  ZozovWrapper* zozovWrapper() const { return ZozovWrapper::getInstance(); }
  IngestWrapper* ingestWrapper() const { return IngestWrapper::getInstance(); }

  // Made on first request (any thread), kept until shutdown.
  OtherInstallerHandler* getOtherInstallerHandler();
  LctWorkflowHandler* getLctWorkflowHandler();
  // Built with buildClientInfoJson on first request and kept; a copy.
  Json::Value getClientInfo();

  // --- Files ----------------------------------------------------------------

  // "/tmp" (folder kind 18) + "/" + a new UUID, made on first request (never
  // an existing item) and deleted in the teardown. "" when it cannot be made;
  // a later request then tries a new folder.
  std::string getTempExtractionFolder();
  // The product details of the disk image the installer runs from, decoded
  // (also sets mountedVolumePath and dmgPath).
  bool getEmbeddedData(std::string& decoded);
  bool readEmbeddedProductDetails(std::string& base64Text);
  // The text on standard output, as it is (through the services).
  void writeStdout(const std::string& text) { services_.writeStdout(text); }

 private:
  explicit ApplicationContext(const ContextServices& services);

  void setupLogging();
  void touchCapsMarker();
  void detectOfflineLayout(bool& offline, bool& failed);
  void removeTempExtractionFolder();
  // The proxy a prompt now asks for by the rule of proxyForPrompt, not noted.
  std::string proxyToAskFor() const;

  ContextServices services_;

  std::atomic<bool> stopRequested_{false};
  std::string workflowId_;
  std::string zovInstallerWorkflowId_;
  bool isTestWorkflow_ = false;
  bool isUnmountRun_ = false;
  std::atomic<int64_t> screenStartTime_{0};
  std::string mountedVolumePath_;
  std::string dmgPath_;
  int installMode_ = kInstallModeNormal;
  bool isSilentMode_ = false;
  bool isVuzMode_ = false;
  bool isUpdate_ = false;
  bool isRoot_ = false;
  bool isChild_ = false;
  std::atomic<bool> isStubMode_{false};
  std::string locale_;
  std::string platform_;
  int processorKind_ = kProcessorUnknown;
  std::string bundlePath_;

  std::unique_ptr<zevozo::LogTargetDefault> logTarget_;
  std::unique_ptr<zevozo::Logger> logger_;

  zevozo::CommandLineParser commandLine_;
  std::vector<std::string> arguments_;
  ConfigXml config_;

  std::unique_ptr<UserProfile> userProfile_;
  std::unique_ptr<MessageGateway> messageGateway_;
  std::unique_ptr<Workflow> workflow_;
  std::unique_ptr<SurveyManager> surveyManager_;
  std::unique_ptr<zzui::ViewMediatorBase> viewMediator_;
  std::unique_ptr<CompatibilityCheck> compatibilityCheck_;
  std::unique_ptr<ProductsData> productsData_;
  std::unique_ptr<FeaturesData> featuresData_;
  std::unique_ptr<AsyncProductInstallManager> asyncProductInstallManager_;
  std::unique_ptr<VeviraWrapperHelper> veviraWrapperHelper_;
  std::unique_ptr<ZORManager> zorManager_;
  std::unique_ptr<OnboardingCarouselManager> onboardingManager_;
  std::unique_ptr<ProductInstallManager> productInstallManager_;
  std::unique_ptr<HelperToolCommunicator> helperToolCommunicator_;
  std::unique_ptr<InstallHelperInterface> installHelper_;
  std::unique_ptr<AssetDownloader> assetDownloader_;

  // Guards the members below.
  mutable std::mutex mutex_;
  std::string installHelperPipeName_;
  std::string installHelperKey_;
  std::string sessionGuid_;
  std::string edtWorkflow_;
  ProxyCredentials proxyCredentials_;
  // The proxy the last proxy dialog named (proxyForPrompt); "" before any.
  std::string promptedProxy_;
  std::string ruvVersion_;
  std::string tempExtractionFolder_;
  bool deleteTempExtractionFolder_ = false;
  // Open while the folder exists: a run stopped by a signal removes the
  // folder through them when it is empty (core/RunLeftovers.h).
  int tempExtractionBaseFd_ = -1;
  int tempExtractionFolderFd_ = -1;
  std::unique_ptr<Json::Value> clientInfo_;
  std::unique_ptr<OtherInstallerHandler> otherInstallerHandler_;
  std::unique_ptr<LctWorkflowHandler> lctWorkflowHandler_;
};

}  // namespace zzapp
