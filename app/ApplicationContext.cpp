/*
 * Builds, holds and tears down the shared state of the installer process: logging, configuration,
 * the managers, the proxy credentials and the temporary folder. getInstance makes the one
 * instance, whose managers come from the factories in ContextServices. After that preInitialize
 * must run before initialize, because it settles the role of the process and loads the
 * configuration that initialize branches on; startWorkflow follows, and shutdown ends everything.
 * Values that several threads use are guarded by mutex_, while managers made at start-up are
 * handed out without it and rely on the teardown order.
 */
#include "app/ApplicationContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <utility>
#include <vector>

#include "app/BearerAuthorization.h"
#include "app/FolderPaths.h"
#include "app/InstalledApplicationVersion.h"
#include "app/ROZUtils.h"
#include "app/config/EmbeddedProductDetails.h"
#include "app/config/RuvConfigXml.h"
#include "app/workflow/ContextWorkflow.h"
#include "app/workflow/WorkflowManager.h"
#include "app/workflow/WorkflowState.h"
#include "core/FileUtils.h"
#include "core/LogTargetDefault.h"
#include "core/LogTargetRegistry.h"
#include "core/Logger.h"
#include "core/RunLeftovers.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/FileTree.h"
#include "platform/MessageAuthentication.h"
#include "platform/SystemProxy.h"
#include "zz/InstallerVersion.h"

namespace zzapp {

const char* const kInstallerVersion = ZZ_INSTALLER_VERSION;

namespace {

const char* const kApplicationContextComponent = "ApplicationContext";
const char* const kLoggerName = "RADE_Zuvi";

// Application log line with an error id (the hook shows the call's fifth
// argument in the error-id column).
void logWithId(int level, const char* errorId, const char* format, ...) ZZ_PRINTF(3, 4);
void logWithId(int level, const char* errorId, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppLogHook.callback(level, AppLogHook.module, kApplicationContextComponent, "", errorId, format,
                      args);
  va_end(args);
}

std::string newUuid() {
  std::string uuid;
  zevozo::StringUtils::generateUUIDString(uuid);
  return uuid;
}

// A local static is built on first use, whatever the order in which other static objects are
// initialised. The mutex is recursive because factories and destructors run under it, and they may
// come back into getInstance or setServices on the same thread.
std::recursive_mutex& instanceMutex() {
  static std::recursive_mutex m;
  return m;
}
std::atomic<ApplicationContext*> g_instance{nullptr};
ContextServices& installedServices() {
  static ContextServices s;
  return s;
}

}  // namespace

// --- The singleton ------------------------------------------------------------

ApplicationContext* ApplicationContext::getInstance() {
  // The quick path takes no lock, and it also gives managers under construction the half-built
  // instance, since the constructor publishes the pointer first.
  if (ApplicationContext* existing = g_instance.load()) return existing;
  std::lock_guard<std::recursive_mutex> lock(instanceMutex());
  // Asked again under the lock, because another thread may have made the instance after the first
  // look. The result of new is not needed here.
  if (!g_instance.load()) new ApplicationContext(installedServices());  // publishes itself
  return g_instance.load();
}

void ApplicationContext::shutdown() {
  std::lock_guard<std::recursive_mutex> lock(instanceMutex());
  ApplicationContext* instance = g_instance.load();
  if (!instance) return;
  instance->requestStop();
  // The workflow thread may still use the managers and the analytics facades
  // that the teardown destroys first: it ends before anything else goes.
  if (instance->workflow_) instance->workflow_->stopWorkflow();
  // The pointer is cleared only after the destructor has run. Code in the teardown that looks the
  // context up still finds this object; with the pointer cleared first, getInstance would build a
  // second one.
  delete instance;
  g_instance.store(nullptr);
}

// Takes effect when the next instance is built. An instance that already exists has made its
// managers, so this belongs before the first getInstance.
void ApplicationContext::setServices(const ContextServices& services) {
  std::lock_guard<std::recursive_mutex> lock(instanceMutex());
  installedServices() = services;
}

bool ApplicationContext::hasInstance() { return g_instance.load() != nullptr; }

// --- Construction and teardown --------------------------------------------------

ApplicationContext::ApplicationContext(const ContextServices& services)
    : services_(services.withDefaults()) {
  // Managers made below may look the context up while it is being built.
  g_instance.store(this);

  // Has to come before setupLogging, which names the logger Admin or Setup by it.
  isRoot_ = services_.effectiveUid() == 0;
  bundlePath_ = services_.bundlePath();
  setupLogging();

  processorKind_ = services_.processorKind();
  platform_ = processorKind_ == kProcessorAppleSilicon ? "macarm64" : "mac";
  // Set before any manager exists. The queries look at the members only when they are asked, so
  // they cope with managers that are still null.
  config_.setQueries(configQueries());

  // Each factory receives a context that is only partly built: what was made above is there, what
  // comes below is still null. Moving a line can therefore hand a factory a null manager, and a
  // new manager needs its place in the destructor too.
  userProfile_ = services_.userProfile(*this);
  messageGateway_ = services_.messageGateway(*this);
  workflow_ = services_.workflow(*this);
  surveyManager_ = services_.surveyManager(*this);
  compatibilityCheck_ = services_.compatibilityCheck(*this);
  productsData_ = services_.productsData(*this);
  featuresData_ = services_.featuresData(*this);
  asyncProductInstallManager_ = services_.asyncProductInstallManager(*this);
  veviraWrapperHelper_ = services_.veviraWrapperHelper(*this);
  zorManager_ = services_.zorManager(*this);
  helperToolCommunicator_ = services_.helperToolCommunicator(*this);
  installHelper_ = services_.installHelper(*this);
  assetDownloader_ = services_.assetDownloader(*this);
}

ApplicationContext::~ApplicationContext() {
  // The log collection and the engagement managers' requests end first: their
  // threads report to the view mediator and the analytics facades. The
  // survey's completion may show the carousel, so the survey goes before it.
  std::unique_ptr<LctWorkflowHandler> lct;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moved out under the lock but destroyed outside it. Its threads may call getters that take
    // mutex_, and waiting for them with the mutex held would block for ever.
    lct = std::move(lctWorkflowHandler_);
  }
  lct.reset();
  surveyManager_.reset();
  onboardingManager_.reset();
  // The product install managers act on the messaging library's thread and
  // on their own waiting threads until they go, reaching the desktop
  // launcher, the view mediator and the analytics facades: they go before
  // those. The asynchronous one first: its messages ask the other one.
  asyncProductInstallManager_.reset();
  productInstallManager_.reset();
  ZozovWrapper::destroyInstance();
  IngestWrapper::destroyInstance();
  productsData_.reset();
  zorManager_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clientInfo_.reset();
  }
  viewMediator_.reset();
  compatibilityCheck_.reset();
  featuresData_.reset();
  veviraWrapperHelper_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    otherInstallerHandler_.reset();
  }
  workflow_.reset();
  // After the workflow, whose download thread uses it.
  assetDownloader_.reset();
  messageGateway_.reset();
  userProfile_.reset();
  helperToolCommunicator_.reset();
  installHelper_.reset();

  // Only now, when the downloader and the other users of the folder are gone; removed earlier,
  // they could still be writing into it.
  removeTempExtractionFolder();
  // The entered credentials are kept for the whole process and would otherwise outlive this
  // object.
  zzplatform::SystemProxy::ForgetEnteredCredentials();

  if (logger_) {
    logger_->info("*********************** Workflow end. Version: %s **************************",
                  kInstallerVersion);
  }
  // Nothing may log into the logger once it is gone.
  if (GetAppLogHookLogger() == logger_.get()) {
    // Done only while the hook still points at this logger. One that was installed by somebody
    // else since then stays in place.
    SetZevozoLogCallback(nullptr, nullptr);
    SetAppLogHookLogger(nullptr);
  }
  // The registry was given a bare pointer, so the target has to be taken out before it is
  // destroyed.
  if (logTarget_) zevozo::LogTargetRegistry::getInstance()->removeTarget(logTarget_.get());
  logTarget_.reset();
  logger_.reset();
}

void ApplicationContext::setupLogging() {
  // The log folder, and the per-user folders the installer writes into later,
  // exist before anything logs. Inside the user's home a root process makes
  // them through the owned-path walk, so they belong to the user and no link
  // planted there is followed.
  std::string logFolder =
      joined(joined(specialFolder(SpecialFolder::kUserLogs), "Zadarizizo"), "RUV");
  // With no log folder, nothing is created and openLogFile gets a null folder instead of an empty
  // path.
  if (!logFolder.empty()) FileUtils::createDirectory(logFolder, false);
  std::string ignored;
  // Only the creation matters here: neither the path nor the result is looked at, so a folder that
  // cannot be made does not stop the start.
  FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserMaker, ignored, true);
  FileUtils::getOrCreateSpecialFolder(SpecialFolder::kUserFramework, ignored, true);

  logTarget_ = std::make_unique<zevozo::LogTargetDefault>(kLoggerName);
  logTarget_->openLogFile("ROZ.log", logFolder.empty() ? nullptr : logFolder.c_str());
  logTarget_->setLogLevel(zevozo::kLogInfo);
  zevozo::LogTargetRegistry::getInstance()->addTarget(logTarget_.get());

  logger_ = std::make_unique<zevozo::Logger>(kLoggerName, "", isRoot_ ? "Admin" : "Setup",
                                             AppLogHook.module, kApplicationContextComponent);
  // The hook gets its logger before the library's callback is pointed at that hook, so the first
  // library line already has a logger to go to.
  SetAppLogHookLogger(logger_.get());
  SetZevozoLogCallback(AppLogHook.callback, nullptr);
}

// Each answer is worked out at the moment of the question, so the configuration follows the
// current mode and workflow state. The functions capture this context and must not be called after
// it is gone.
ConfigXmlQueries ApplicationContext::configQueries() {
  ConfigXmlQueries q;
  q.processorKind = [this] { return processorKind_; };
  q.isSilentOrStubMode = [this] { return isSilentOrStubMode(); };
  q.isUpdate = [this] { return isUpdate_; };
  // The workflow is made after the queries and read each time they are asked.
  q.isCurrentStateLaunchZor = [this] {
    const WorkflowManager* manager = workflowManager();
    return manager && manager->state() == LAUNCH_ZOR;
  };
  q.isCurrentStateLaunchZud = [this] {
    const WorkflowManager* manager = workflowManager();
    return manager && manager->state() == LAUNCH_ZUD;
  };
  // Managers can be missing, both early in the construction and during the teardown. The answer is
  // then false or an empty list.
  q.isProductInfoXmlSent = [this] { return zorManager_ && zorManager_->isProductInfoXmlSent(); };
  q.refProductList = [this] {
    return featuresData_ ? featuresData_->getRefProductList() : std::vector<std::string>();
  };
  q.isTranslationModeEnabled = [this] {
    return productsData_ && productsData_->isTranslationModeEnabled();
  };
  return q;
}

// --- Pre-initialisation ------------------------------------------------------------

void ApplicationContext::touchCapsMarker() {
  // Nothing here can fail the start: each problem is logged and the marker is left as it is.
  std::string common;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kMakerCommon, common)) {
    AppLog(zevozo::kLogWarn, kApplicationContextComponent,
           "The maker's common folder is not available; caps marker skipped");
    return;
  }
  const std::string folder = joined(common, "caps");
  const std::string path = joined(folder, "caps.db");
  // An existing marker gets both its times set to now, which is what the null times argument
  // means, and keeps its content. Only a missing one is created, empty.
  if (FileUtils::pathExists(path)) {
    // The marker's own times, never those of what a link there points to.
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
      AppLog(zevozo::kLogWarn, kApplicationContextComponent,
             "Failed to change modified datetime of caps.db at path: %s", path.c_str());
    }
    return;
  }
  if (!FileUtils::createDirectory(folder, false)) {
    AppLog(zevozo::kLogWarn, kApplicationContextComponent,
           "Failed to create caps directory at path: %s", folder.c_str());
    return;
  }
  if (!FileUtils::writeStringToFile(path, "", nullptr, false)) {
    AppLog(zevozo::kLogWarn, kApplicationContextComponent, "Failed to create caps.db at path: %s",
           path.c_str());
  }
}

// The order matters throughout: the command line decides the role, the role limits what the
// embedded data may set, and the finished configuration decides whether the offline layout is
// looked for. It returns false only when detectOfflineLayout reports a failure; missing or bad
// configuration is just logged.
bool ApplicationContext::preInitialize(int argc, const char* const* argv) {
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Pre initializing the application");
  commandLine_.parseCommandLine(argc, argv);
  for (int i = 1; argv && i < argc; ++i) {
    if (argv[i]) arguments_.emplace_back(argv[i]);
  }
  // The role is settled by the presence of options alone: pipename makes this the child, while an
  // unmount run needs both parentPID and volumeName.
  isChild_ = commandLine_.isOptionPresent("pipename");
  isUnmountRun_ = commandLine_.isOptionPresent("parentPID") &&
                  commandLine_.isOptionPresent("volumeName");
  // Runs before the test workflow can set isRoot_, so here the flag still stands for the effective
  // user id.
  if (isRoot_) touchCapsMarker();
  installHelperPipeName_ = newUuid();
  installHelperKey_ = zzplatform::RandomHex(32);
  commandLine_.getOptionValue("workflowId", workflowId_);
  commandLine_.getOptionValue("zovInstallerWorkflowID", zovInstallerWorkflowId_);

  // The system's locale is the fallback and is read first; an option on the command line replaces
  // it.
  locale_ = services_.preferredLocale();
  commandLine_.getOptionValue("locale", locale_);
  AppLog(zevozo::kLogTrace, kApplicationContextComponent, "OS locale set to: %s", locale_.c_str());
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Extracting config xml");

  std::string configText;
  const std::string configPath = joined(bundlePath_, "Contents/Resources/config.xml");
  if (configPath.empty() || !FileUtils::readFileToString(configPath, configText)) {
    AppLog(zevozo::kLogWarn, kApplicationContextComponent,
           "No config xml in the bundle at path: %s", configPath.c_str());
    // A failed read may have left part of the text behind. The configuration is still loaded, from
    // an empty text, and the start goes on.
    configText.clear();
  }
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Config xml extracted");
  config_.loadConfigXml(configText);

  isTestWorkflow_ = config_.getProdCode() == "TEST";
  if (isTestWorkflow_) {
    AppLog(zevozo::kLogTrace, kApplicationContextComponent, "Entering test workflow");
    // From here on isRoot_ no longer tells the effective user: in the test workflow the admin
    // check of the silent mode passes for an ordinary user too. Code that needs the real answer
    // has to ask geteuid, as getEmbeddedData does.
    isRoot_ = true;
  }

  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Extracting embedded data");
  std::string embedded;
  if (getEmbeddedData(embedded)) {
    if (!embedded.empty()) {
      AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Found embedded data");
      // The elevated child takes service addresses only from its own
      // configuration, never from the disk image its user made.
      if (config_.initWithEmbeddedJson(embedded, isChild_)) {
        AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Embedded Json contextParams : %s",
               config_.getContextParams().c_str());
      } else {
        logWithId(zevozo::kLogWarn, "InitError", "Failed to initialize with embedded json data");
      }
    } else {
      AppLog(zevozo::kLogInfo, kApplicationContextComponent,
             "Empty embedded data found in the binary");
    }
  } else {
    AppLog(zevozo::kLogInfo, kApplicationContextComponent,
           "Embedded json data not found in the binary");
  }

  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Parsing configuration xml");
  parseRuvConfigXml(joined(specialFolder(SpecialFolder::kFamilyUtilities), "N4Config.xml"),
                    config_);
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Configuration xml parsed");

  std::string environment;
  // The last of the configuration sources, after the bundle's config.xml, the embedded data and
  // N4Config.xml, so the command line has the final word on the environment.
  if (commandLine_.getOptionValue("environment", environment)) config_.setEnvironment(environment);

  // Kept as text, not as a flag. This default has to be set before detectOfflineLayout, which may
  // turn it into "true".
  edtWorkflow_ = "false";
  sessionGuid_ = newUuid();
  // The generated id may carry braces, and the session id is kept without them: {AB-CD} becomes
  // AB-CD.
  zevozo::StringUtils::replaceAll(sessionGuid_, "{", "");
  zevozo::StringUtils::replaceAll(sessionGuid_, "}", "");

  const std::string utilities = specialFolder(SpecialFolder::kFamilyUtilities);
  const std::string desktopCommon = specialFolder(SpecialFolder::kDesktopCommon);
  // Either folder is enough to count as an update, so a machine where only one of the two was left
  // behind is treated as one.
  isUpdate_ = (!utilities.empty() && FileUtils::pathExists(utilities)) ||
              (!desktopCommon.empty() && FileUtils::pathExists(desktopCommon));
  if (isUpdate_) {
    // A first value only. If the offline layout is found below, detectOfflineLayout sets a more
    // exact install type over it.
    ZozovWrapper::getInstance()->setInstallType("Update");
    IngestWrapper::getInstance()->setUpdateFlag(true);
    std::string installed;
    if (getInstalledApplicationVersion(installed)) {
      ZozovWrapper::getInstance()->setInstalledVersion(installed);
      IngestWrapper::getInstance()->setInstalledVersion(installed);
    }
  }

  bool offline = false;
  bool failed = false;
  if (config_.isDesktopAppProduct()) detectOfflineLayout(offline, failed);
  if (failed) return false;

  // Comes after the update flag and the installed version have been set, and after the layout
  // check that supplies the offline flag.
  IngestWrapper::getInstance()->initialize(offline);
  AppLog(zevozo::kLogInfo, kApplicationContextComponent,
         "Application pre initialized successfully.");
  return true;
}

void ApplicationContext::detectOfflineLayout(bool& offline, bool& failed) {
  // Noted before the layout is checked, so the option counts even when no offline layout is found.
  // Other products never get here, and their value stays "false".
  if (commandLine_.isOptionPresent("edtWorkFlow")) edtWorkflow_ = "true";

  std::string base = bundlePath_;
  // The layout sits beside the bundle: for /Volumes/X/Install.app the base is /Volumes/X and the
  // packages are looked for in /Volumes/X/packages. Every early return leaves both results false,
  // which means an ordinary online run.
  if (base.empty() || !FileUtils::removeLastPathComponent(base)) return;
  std::string source;
  // A child started with a source path takes packages and products from there. The library is
  // still looked for beside the child's own bundle.
  const bool fromSource = isChild_ && commandLine_.getOptionValue("sourcePath", source) &&
                          !source.empty();
  const std::string packages = joined(fromSource ? source : base, "packages");
  const std::string products = joined(fromSource ? source : base, "products");
  const std::string library = joined(joined(base, "resources"), "ZaruzREZ.dylib");

  // Both flags start at the value that fails the check, so a path whose kind cannot be found out
  // does not count as part of the layout.
  bool packagesIsFolder = false;
  bool libraryIsFolder = true;
  const bool layout = FileUtils::isDirectory(packages, packagesIsFolder) && packagesIsFolder &&
                      FileUtils::isDirectory(library, libraryIsFolder) && !libraryIsFolder;
  if (!layout) return;

  std::string delayLaunch;
  // Only the exact text "true" selects the OEM mode; "TRUE" or "1" gives the plain ESD mode.
  if (commandLine_.getOptionValue("delayLaunch", delayLaunch) && delayLaunch == "true") {
    installMode_ = kInstallModeOemEsd;
    AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Installer running in OEM-ESD mode.");
  } else {
    installMode_ = kInstallModeEsd;
    AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Installer running in ESD mode.");
  }
  if (workflow_) workflow_->initializeApplicationXML(joined(packages, "ApplicationInfo.xml"));
  if (FileUtils::pathExists(products) && asyncProductInstallManager_) {
    asyncProductInstallManager_->setProductsPath(products);
  }

  std::string mode;
  if (commandLine_.getOptionValue("mode", mode) && (mode == "silent" || mode == "VUZ")) {
    AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Installer running in silent mode.");
    isSilentMode_ = true;
    // VUZ is a silent mode as well: "silent" sets one flag, "VUZ" sets both.
    isVuzMode_ = mode == "VUZ";
    services_.writeStdout("Starting installer...\n");
    // A silent run has no window in which to ask for rights, so it stops here, and the failure
    // makes preInitialize return false.
    if (!isRoot_) {
      AppLog(zevozo::kLogError, kApplicationContextComponent,
             "Installer not in admin mode. Quitting.");
      services_.writeStdout("Please run in admin mode. Quitting.\n");
      failed = true;
      return;
    }
  }
  // The product code turns on the VUZ flag alone. Unlike mode=VUZ, it neither makes the run silent
  // nor asks for admin rights.
  if (config_.getProdCode() == "ZODU") isVuzMode_ = true;
  // VUZ wins over an update. An update run from the offline layout without VUZ is reported as
  // "ESD-Update", in place of the "Update" set before.
  ZozovWrapper::getInstance()->setInstallType(isVuzMode_  ? "VUZ"
                                              : isUpdate_ ? "ESD-Update"
                                                          : "ESD");
  offline = true;
}

// --- Initialisation and the workflow ---------------------------------------------

bool ApplicationContext::initialize(int argc, char** argv) {
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Initializing the application");
  if (!isChild_) {
    if (userProfile_) userProfile_->initialize(config_.getEnvironment());
  }
  // A child, a silent run and a stub run have no window. They still get a mediator, so the
  // managers can report to one in the same way.
  if (!isChild_ && !isSilentOrStubMode()) {
    viewMediator_ = services_.windowedViewMediator(*this, argc, argv, locale_);
  } else {
    viewMediator_ = services_.silentViewMediator(*this);
  }
  productInstallManager_ = services_.productInstallManager(*this);
  // Depends on the configuration that preInitialize loaded. For other installers the onboarding
  // manager stays null.
  if (config_.isInAppInstaller()) onboardingManager_ = services_.onboardingManager(*this);

  if (isChild_) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && argv; ++i) {
      if (argv[i]) arguments.emplace_back(argv[i]);
    }
    // A child can do nothing without its connection to the parent, so this is the one step here
    // that fails the initialisation.
    if (!messageGateway_ || !messageGateway_->InitMessageGateway(arguments)) {
      logWithId(zevozo::kLogError, "InitError", "Failed to initialize message gateway.");
      return false;
    }
  } else if (isRoot_ && isSilentMode_ && !isVuzMode_) {
    AppLog(zevozo::kLogInfo, kApplicationContextComponent,
           "Bless helper in Silent Mode if parent is launched as admin");
    // The outcome is not looked at: the initialisation succeeds even if the helper could not be
    // set up.
    if (helperToolCommunicator_) helperToolCommunicator_->blessHelperTool();
  }
  AppLog(zevozo::kLogInfo, kApplicationContextComponent, "Application initialized successfully.");
  return true;
}

bool ApplicationContext::startWorkflow() {
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Starting workflow");
  const bool started = workflow_ && workflow_->startWorkflow();
  if (started) {
    AppLog(zevozo::kLogInfo, kApplicationContextComponent, "Workflow started");
  } else {
    logWithId(zevozo::kLogError, "StartWFError", "Failed to start workflow.");
  }
  return started;
}

// --- Queries and shared values -------------------------------------------------------

bool ApplicationContext::isSurveyTestMode() const {
  // The marker is looked up on each call, so creating or deleting the file takes effect while the
  // process runs.
  const std::string marker = joined(specialFolder(SpecialFolder::kUserMaker), "survey.test");
  return !marker.empty() && FileUtils::pathExists(marker);
}

// The getters from here on return copies made under the lock. A reference would let the caller
// read the text while another thread replaces it.
std::string ApplicationContext::installHelperPipeName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installHelperPipeName_;
}

void ApplicationContext::setInstallHelperPipeName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  installHelperPipeName_ = name;
}

std::string ApplicationContext::installHelperKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installHelperKey_;
}

void ApplicationContext::setInstallHelperKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  installHelperKey_ = key;
}

std::string ApplicationContext::sessionGuid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionGuid_;
}

void ApplicationContext::setSessionGuid(const std::string& guid) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionGuid_ = guid;
}

std::string ApplicationContext::edtWorkflow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return edtWorkflow_;
}

void ApplicationContext::setEdtWorkflow(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  edtWorkflow_ = text;
}

ProxyCredentials ApplicationContext::getProxyCredentials() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxyCredentials_;
}

std::string ApplicationContext::proxyToAskFor() const {
  // The proxy whose 407 a road of this process met (the prompt follows that
  // 407), whoever runs it. Before any 407, the window's start-up is about to
  // meet the 407 of the proxy the system gives for the workflow service.
  zzplatform::ProxyServer proxy;
  // A child does not ask the system; it knows a proxy only from a 407 it has met itself.
  if (!zzplatform::SystemProxy::LastAskingProxy(&proxy) && !isChild_ && userProfile_) {
    zzplatform::SystemProxy::ProxyForUrl(userProfile_->workflowServiceUrl(), &proxy);
  }
  return proxy.url();
}

// Takes the proxy named by the caller if it parses and otherwise falls back to proxyToAskFor. The
// choice is remembered in promptedProxy_, so that credentials typed afterwards are bound to the
// proxy the user was shown, even if another one has answered with a 407 meanwhile.
std::string ApplicationContext::proxyForPrompt(const std::string& named) {
  zzplatform::ProxyServer refused;
  const std::string proxy = zzplatform::SystemProxy::ParseProxyIdentity(named, &refused)
                                ? refused.url()
                                : proxyToAskFor();
  std::lock_guard<std::mutex> lock(mutex_);
  promptedProxy_ = proxy;
  return proxy;
}

// Binds the credentials to one proxy, taken from the first source that has one: the proxy named in
// the credentials, the one last prompted for, or the one proxyToAskFor finds.
void ApplicationContext::setProxyCredentials(const ProxyCredentials& credentials) {
  ProxyCredentials bound = credentials;
  zzplatform::ProxyServer proxy;
  if (bound.proxy.empty()) {
    // Typed or remembered in this process: the proxy the dialog named.
    std::string prompted;
    {
      // Held only for the copy; the fallback below may have to ask the system and runs without the
      // lock.
      std::lock_guard<std::mutex> lock(mutex_);
      prompted = promptedProxy_;
    }
    if (prompted.empty()) prompted = proxyToAskFor();
    zzplatform::SystemProxy::ParseProxyIdentity(prompted, &proxy);
  } else {
    zzplatform::SystemProxy::ParseProxyIdentity(bound.proxy, &proxy);
  }
  // Rewritten from the parsed form, so the stored credentials and those given to SystemProxy name
  // the same proxy in the same way.
  bound.proxy = proxy.url();
  if (!bound.userName.empty() && !proxy.enabled()) {
    AppLog(zevozo::kLogWarn, kApplicationContextComponent,
           "The proxy credentials belong to no proxy this process knows: they answer none");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    proxyCredentials_ = bound;
  }
  // Every HTTP road of the process answers that proxy's 407 with them, also
  // one whose owner took its credentials before the user gave them; no
  // other proxy gets them.
  zzplatform::SystemProxy::SetEnteredCredentials(proxy, {bound.userName, bound.password});
}

std::string ApplicationContext::ruvVersion() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ruvVersion_;
}

void ApplicationContext::setRuvVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  ruvVersion_ = version;
}

// Made on first use and kept until the teardown; the context stays the owner. The factory runs
// with mutex_ held, and that mutex is not recursive, so it must not call a getter that locks it,
// such as sessionGuid, or the thread would wait for itself. The same goes for
// getLctWorkflowHandler.
OtherInstallerHandler* ApplicationContext::getOtherInstallerHandler() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!otherInstallerHandler_) otherInstallerHandler_ = services_.otherInstallerHandler(*this);
  return otherInstallerHandler_.get();
}

LctWorkflowHandler* ApplicationContext::getLctWorkflowHandler() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!lctWorkflowHandler_) lctWorkflowHandler_ = services_.lctWorkflowHandler(*this);
  return lctWorkflowHandler_.get();
}

WorkflowManager* ApplicationContext::workflowManager() const {
  // Null when there is no workflow or when the installed one is not a ContextWorkflow, so callers
  // have to check the result.
  auto* own = dynamic_cast<ContextWorkflow*>(workflow_.get());
  return own ? &own->manager() : nullptr;
}

// Built once and then served from the cache, so a later change of locale, environment or sign-in
// does not show in the result.
Json::Value ApplicationContext::getClientInfo() {
  // The token question may reach the sign-in library: asked outside the lock.
  ClientInfoInputs inputs;
  inputs.locale = locale_;
  inputs.stageEnvironment = config_.isStageEnvironment();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (clientInfo_) return *clientInfo_;
  }
  inputs.bearerAuthorization = getBearerAuthorizationValue(userProfile_.get());
  Json::Value built;
  ROZUtils::buildClientInfoJson(inputs, built);
  std::lock_guard<std::mutex> lock(mutex_);
  // Two threads may both have found the cache empty and built a value. The first one stored stays,
  // and both callers get that one.
  if (!clientInfo_) clientInfo_ = std::make_unique<Json::Value>(built);
  return *clientInfo_;
}

// --- Files ---------------------------------------------------------------------

std::string ApplicationContext::getTempExtractionFolder() {
  // Held for the whole creation, so two threads asking at the same time get the same folder.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!tempExtractionFolder_.empty()) return tempExtractionFolder_;
  const std::string tmp = specialFolder(SpecialFolder::kTemporary);
  const std::string folder = tmp + "/" + newUuid();
  // A new folder only, never one somebody else put there first. Root's
  // downloads, the product-install library's work folder and the log
  // collector's token file live in it: only this account may enter it,
  // whatever the umask.
  if (tmp.empty() || zzplatform::MakeFreshFolder(folder, 0700) != 0) {
    logWithId(zevozo::kLogError, "InitError", "Failed to created directory in temp.");
    // Nothing is remembered on failure, so the next call tries again under a new name.
    return "";
  }
  tempExtractionFolder_ = folder;
  deleteTempExtractionFolder_ = true;
  // A run stopped by a signal (Ctrl-C, SIGTERM, SIGHUP) never reaches the
  // removal at shutdown: the signal's own cleanup takes the folder away with
  // what it holds by then (root's downloads), as the shutdown would.
  tempExtractionBaseFd_ = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Opened by its last component relative to the temp folder, without following a link. The offset
  // skips the base and its slash: for a base of /tmp/x, 6 characters long, the name starts at
  // index 7.
  tempExtractionFolderFd_ =
      tempExtractionBaseFd_ < 0
          ? -1
          : ::openat(tempExtractionBaseFd_, folder.c_str() + tmp.size() + 1,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // If either folder could not be opened, only the cleanup on a signal is lost. The folder is
  // still returned and the normal teardown removes it.
  if (tempExtractionFolderFd_ >= 0 && ::fstat(tempExtractionFolderFd_, &st) == 0) {
    zevozo::RegisterRunLeftoverTree(tempExtractionBaseFd_, folder.substr(tmp.size() + 1),
                                    tempExtractionFolderFd_, st.st_dev, st.st_ino);
  }
  AppLog(zevozo::kLogDebug, kApplicationContextComponent, "Temp Location for extraction is %s",
         folder.c_str());
  return tempExtractionFolder_;
}

void ApplicationContext::removeTempExtractionFolder() {
  std::string folder;
  int folderFd = -1;
  int baseFd = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // No folder was ever made, so there is nothing to delete and no descriptor to close.
    if (!deleteTempExtractionFolder_) return;
    folder = tempExtractionFolder_;
    // Swapped against -1 under the lock, so the descriptors belong to this call alone and are
    // closed once. The deletion, which can take long, then runs without the lock.
    std::swap(folderFd, tempExtractionFolderFd_);
    std::swap(baseFd, tempExtractionBaseFd_);
  }
  // Forgotten only once gone: a stop by signal during the removal (root's
  // downloads can be large) takes the rest.
  if (!FileUtils::deleteDirectory(folder, true, false, nullptr, true, true)) {
    AppLog(zevozo::kLogError, kApplicationContextComponent, "Failed to delete directory in temp.");
  }
  if (folderFd >= 0) {
    // The registration goes by descriptor number, so it is dropped before the close, after which
    // the number may be given to another file.
    zevozo::ForgetRunLeftoverFolder(folderFd);
    ::close(folderFd);
  }
  if (baseFd >= 0) ::close(baseFd);
}

bool ApplicationContext::readEmbeddedProductDetails(std::string& base64Text) {
  EmbeddedDataSource source;
  source.isChild = isChild_;
  if (isChild_) commandLine_.getOptionValue("sourcePath", source.sourcePathOption);
  source.bundlePath = bundlePath_;
  std::unique_ptr<DiskImageEnvironment> environment = services_.diskImageEnvironment();
  // Without an environment to look at disk images the answer is false, and the caller's text stays
  // untouched.
  if (!environment) return false;
  // The namespace has to be written out: inside the class the plain name means this method and
  // hides the free function.
  return zzapp::readEmbeddedProductDetails(source, *environment, base64Text, dmgPath_,
                                           mountedVolumePath_);
}

bool ApplicationContext::getEmbeddedData(std::string& decoded) {
  EmbeddedDataSource source;
  source.isChild = isChild_;
  if (isChild_) commandLine_.getOptionValue("sourcePath", source.sourcePathOption);
  source.bundlePath = bundlePath_;
  std::unique_ptr<DiskImageEnvironment> environment = services_.diskImageEnvironment();
  if (!environment) return false;
  // The user attached the image the parent runs from, so its records are that
  // user's; root reads them for the product details only.
  zzplatform::UserInfo console;
  // Asks for the real effective user instead of isRoot_, which the test workflow can force to
  // true. A console user who is root needs no switch.
  if (isChild_ && ::geteuid() == 0 && zzplatform::GetConsoleUser(&console) && console.uid != 0) {
    environment->readImagesAttachedBy(console.uid);
  }
  return zzapp::getEmbeddedData(source, *environment, decoded, dmgPath_, mountedVolumePath_);
}

}  // namespace zzapp
