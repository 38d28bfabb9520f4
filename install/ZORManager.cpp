/*
 * Builds the command lines of two programs, the desktop service and the desktop application, and
 * starts them through the launch function in the inputs. A service launch first offers a new pipe
 * name to the install helper, writes the product file, and then starts a watchdog that moves the
 * workflow on when asynchronous progress goes quiet. An application launch reads what the service
 * launch left behind to decide which arguments it still has to carry. One mutex guards that state
 * between the callers, the watchdog and the messaging callbacks, and is released before a function
 * from the inputs is called. One condition variable serves both waits, so each wait checks its own
 * flags.
 */
#include "install/ZORManager.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "app/workflow/WorkflowState.h"
#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/FileTree.h"

namespace zzinstall {

namespace {

const char* const kZORManagerComponent = "ZORManager";

// Compares against ASCII ranges, so the locale has no say. An empty key is refused, and so is one
// with a dash, a space or an equals sign: "a=b" would otherwise become "--a=b=value".
bool zorDeepLinkKeyAllowed(const std::string& key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// The result is "" as soon as one step fails, never a partial path; both launches treat an empty
// path as a failed start.
std::string zorProgramPath(SpecialFolderKind kind, const char* folder, const char* program) {
  std::string path;
  if (!FileUtils::getSpecialFolderPath(kind, path) ||
      !FileUtils::appendPathComponent(path, folder) ||
      !FileUtils::appendPathComponent(path, program)) {
    return "";
  }
  return path;
}

// For the log only: nothing is quoted, so an argument with a space reads like two. The launcher
// gets the vector itself.
std::string zorJoined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

ZORManager::ZORManager(ZORManagerInputs inputs) : in_(std::move(inputs)) {
  if (in_.desktopServicePath.empty()) in_.desktopServicePath = defaultDesktopServicePath();
  if (in_.desktopAppPath.empty()) in_.desktopAppPath = defaultDesktopAppPath();
}

ZORManager::~ZORManager() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a waiter that has just checked its condition cannot miss the
    // notification. The lock must be gone before the join, because the watchdog needs it to leave
    // its wait.
    stopping_ = true;
  }
  wake_.notify_all();
  if (watchdog_.hasThread()) watchdog_.joinThread();
  // Forgotten only once gone: a stop by signal during the removal takes the rest.
  if (!productInfoFolder_.empty()) {
    zzplatform::RemoveTree(productInfoFolder_);
  }
  productInfoLeftover_.forget();
}

std::string ZORManager::defaultDesktopServicePath() {
  return zorProgramPath(SpecialFolder::kDesktopCommon, "ZUD",
                        "Zaruz Desktop Service.app/Contents/MacOS/Zaruz Desktop Service");
}

std::string ZORManager::defaultDesktopAppPath() {
  return zorProgramPath(SpecialFolder::kFamilyUtilities, "RUV",
                        "Zadarizizo.app/Contents/MacOS/Zadarizizo");
}

bool ZORManager::isProductInfoXmlSent() {
  std::lock_guard<std::mutex> lock(mutex_);
  return productInfoXmlSent_;
}

// The path is reported as soon as the folder exists, which is before createProductXml has written
// the file and also when that write failed.
std::string ZORManager::productInfoPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return productInfoFolder_.empty() ? "" : productInfoFolder_ + "/productInfo.xml";
}

void ZORManager::addCommonArguments(std::vector<std::string>& arguments) {
  arguments.push_back("--mode=BFDI");
  const bool inApp = in_.isInAppInstaller && in_.isInAppInstaller();
  if (inApp) arguments.push_back("--subMode=singleApp");
  std::string id = in_.workflowId ? in_.workflowId() : "";
  // The persisted id is only a fallback. If both are empty the option is still passed, with
  // nothing after the equals sign.
  if (id.empty() && in_.persistedWorkflowId) id = in_.persistedWorkflowId(0);
  arguments.push_back("--zovWorkflowID=" + id);
  id = in_.installerWorkflowId ? in_.installerWorkflowId() : "";
  if (id.empty() && in_.persistedWorkflowId) id = in_.persistedWorkflowId(1);
  arguments.push_back("--zovInstallerWorkflowID=" + id);
  const bool update = in_.isUpdate && in_.isUpdate();
  const bool desktopApp = in_.isDesktopAppProduct && in_.isDesktopAppProduct();
  // Only an update of a product other than the desktop application gives "false"; a first install,
  // or an update of the desktop application itself, gives "true".
  arguments.push_back(std::string("--skipZORUpdate=") + (update && !desktopApp ? "false" : "true"));
}

// The folder is made on the first call and reused, so a later launch writes to the same path. On
// failure the arguments are left untouched, and both launches carry on without the three options.
bool ZORManager::getProductXMLArguments(std::vector<std::string>& arguments, bool addProdCode) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (productInfoFolder_.empty()) {
      std::string tmp;
      if (FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp)) {
        FileUtils::createDirectory(tmp, false);
        std::string pattern = tmp + "/ZZProductInfo-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern holds the real path afterwards. If it
        // fails the member stays empty and the next call tries again.
        if (::mkdtemp(pattern.data()) != nullptr) {
          productInfoFolder_ = pattern;
          productInfoLeftover_.adopt(pattern);
          // A root run starts the programs as the console user, who must be
          // able to read the file; nobody else can.
          zzplatform::UserInfo user;
          if (::geteuid() == 0 && zzplatform::GetConsoleUser(&user) && user.uid != 0 &&
              ::chown(pattern.c_str(), user.uid, user.gid) != 0) {
            AppLog(zevozo::kLogWarn, kZORManagerComponent,
                   "Cannot give the product file's folder to %s", user.name.c_str());
          }
        }
      }
    }
    folder = productInfoFolder_;
  }
  const std::string path = folder + "/productInfo.xml";
  // The empty folder is tested first; without that the path would be "/productInfo.xml" at the
  // root of the disk.
  if (folder.empty() || !in_.createProductXml || !in_.createProductXml(path, addProdCode)) {
    AppLog(zevozo::kLogError, kZORManagerComponent,
           "Inside getProductXMLArguments, arguments not added into ProductXML .");
    return false;
  }
  arguments.push_back("--appletID=AppsPanel_BL");
  arguments.push_back("--appletVersion=1.0");
  arguments.push_back("--inputXmlPath=" + path);
  AppLog(zevozo::kLogInfo, kZORManagerComponent,
         "Inside getProductXMLArguments, arguments added successfully.");
  std::lock_guard<std::mutex> lock(mutex_);
  // Set before any program has started; launchZUD takes it back when its launch fails.
  productInfoXmlSent_ = true;
  return true;
}

void ZORManager::addDeepLinkArguments(std::vector<std::string>& arguments) {
  const std::map<std::string, std::string> links =
      in_.deepLinkParams ? in_.deepLinkParams() : std::map<std::string, std::string>();
  if (links.empty()) return;
  AppLog(zevozo::kLogInfo, kZORManagerComponent, "Inside launchZUD. Adding %d deepLink params",
         static_cast<int>(links.size()));
  for (const auto& [key, value] : links) {
    if (!zorDeepLinkKeyAllowed(key)) {
      AppLog(zevozo::kLogWarn, kZORManagerComponent, "Deep-link key left out: not a plain name");
      continue;
    }
    std::string decoded;
    // A value that cannot be decoded is passed as it came. With the key "name", "Prod%20X" becomes
    // the single argument "--name=Prod X".
    if (!zevozo::StringUtils::urlDecodeCString(value.c_str(), decoded)) decoded = value;
    arguments.push_back("--" + key + "=" + decoded);
  }
}

bool ZORManager::launchZUD() {
  AppLog(zevozo::kLogInfo, kZORManagerComponent,
         "Inside launchZUD. Launching Zaruz Desktop Service");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (zudLaunched_) {
      AppLog(zevozo::kLogInfo, kZORManagerComponent, "Zaruz Desktop Service is already launched");
      return true;
    }
  }
  std::vector<std::string> argv = {in_.desktopServicePath};
  addCommonArguments(argv);
  std::string uuid;
  zevozo::StringUtils::generateUUIDString(uuid);
  // The helper must accept the name before the service is given it; a refusal ends the launch
  // before the product file is written.
  if (!in_.sendReinitMessage || !in_.sendReinitMessage(uuid)) {
    AppLog(zevozo::kLogError, kZORManagerComponent,
           "launchZUD: Failed to reinit second Install Helper");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept even if the launch below fails: launchRUV then reuses this name and sends no second
    // reinit message.
    helperBridgeName_ = uuid;
  }
  argv.push_back("--helperBridgeName=" + uuid);
  getProductXMLArguments(argv, in_.isInAppInstaller && in_.isInAppInstaller());
  addDeepLinkArguments(argv);

  AppLog(zevozo::kLogDebug, kZORManagerComponent, "Launching %s", zorJoined(argv).c_str());
  if (in_.desktopServicePath.empty() || !in_.launch || !in_.launch(argv)) {
    AppLog(zevozo::kLogError, kZORManagerComponent,
           "Launched Zaruz Desktop Service from path %s with errorcode %d and returncode %d",
           in_.desktopServicePath.c_str(), 1, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    productInfoXmlSent_ = false;
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  zudLaunched_ = true;
  if (stopping_ || watchdog_.hasThread()) return true;
  if (!watchdog_.createThread(
          [](void* self) { static_cast<ZORManager*>(self)->zudWaitingThreadProc(); }, this)) {
    AppLog(zevozo::kLogWarn, kZORManagerComponent, "failed to create a new thread.");
    return false;
  }
  return true;
}

// Each round reads the state without the lock, then waits for a reset, the stop or the timeout.
// With 120000 ms, a reset at 100 s moves the timeout to 220 s. A state change wakes nobody, so the
// thread notices it only at the next reset or timeout.
void ZORManager::zudWaitingThreadProc() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const int32_t current = state();
    lock.lock();
    if (current != zzapp::INSTALLING_ASYNC_PRODUCT && current != zzapp::LAUNCH_ZUD) break;
    // Comparing with a remembered count leaves no flag to clear, and a wake-up meant for launchRUV
    // does not pass as a reset.
    const uint64_t resets = watchdogResets_;
    watchdogWaiting_ = true;
    const bool woken = wake_.wait_for(lock, std::chrono::milliseconds(in_.watchdogMs), [&] {
      return stopping_ || watchdogResets_ != resets;
    });
    watchdogWaiting_ = false;
    if (woken) continue;
    lock.unlock();
    // Read again because the workflow may have moved on during the wait. In LAUNCH_ZUD a timeout
    // changes nothing and another round begins.
    if (state() == zzapp::INSTALLING_ASYNC_PRODUCT) {
      AppLog(zevozo::kLogError, kZORManagerComponent,
             "inside zudWaitingThreadProc, Async Progress waiting timeout.");
      if (in_.setState) in_.setState(zzapp::INSTALL_PRODUCT);
    }
    lock.lock();
  }
}

void ZORManager::resetZUDTimer() {
  AppLog(zevozo::kLogInfo, kZORManagerComponent, "inside resetZUDTimer.");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!watchdogWaiting_) return;
  ++watchdogResets_;
  wake_.notify_all();
  AppLog(zevozo::kLogInfo, kZORManagerComponent, "inside resetZUDTimer, Timer Reset.");
}

// With waitForUILoadComplete the application is started hidden, then launched a second time with
// all four flags false, which adds the window dimensions. That inner call does not wait, so the
// recursion is one level deep.
bool ZORManager::launchRUV(bool waitForUILoadComplete, bool reinitInstallHelper,
                           bool launchInSilentMode, bool isNeedToSendProductInfoXMLPath) {
  AppLog(zevozo::kLogInfo, kZORManagerComponent,
         "Inside launchRUV. Launching Duzid Ozozeveded. waitForUILoadComplete(%d) "
         "reinitInstallHelper(%d) launchInSilentMode(%d) isNeedToSendProductInfoXMLPath(%d)",
         waitForUILoadComplete ? 1 : 0, reinitInstallHelper ? 1 : 0, launchInSilentMode ? 1 : 0,
         isNeedToSendProductInfoXMLPath ? 1 : 0);
  std::vector<std::string> argv = {in_.desktopAppPath};
  addCommonArguments(argv);
  if (waitForUILoadComplete || launchInSilentMode) {
    argv.push_back("--showwindow=false");
  } else if (in_.windowDimensionsArgument) {
    argv.push_back(in_.windowDimensionsArgument());
  }
  if (isNeedToSendProductInfoXMLPath) getProductXMLArguments(argv, true);
  bool zudLaunched = false;
  std::string helperBridgeName;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    zudLaunched = zudLaunched_;
    helperBridgeName = helperBridgeName_;
  }
  // A running service already received the deep links and the pipe name from launchZUD, so they
  // are added only when it was not launched.
  if (zudLaunched) {
    argv.push_back("--zudPrelaunched=true");
  } else {
    argv.push_back("--zudPrelaunched=false");
    addDeepLinkArguments(argv);
    if (reinitInstallHelper) {
      if (helperBridgeName.empty()) {
        zevozo::StringUtils::generateUUIDString(helperBridgeName);
        if (!in_.sendReinitMessage || !in_.sendReinitMessage(helperBridgeName)) {
          AppLog(zevozo::kLogError, kZORManagerComponent, "Failed to reinit second Install Helper");
        }
      }
      argv.push_back("--helperBridgeName=" + helperBridgeName);
    }
  }

  if (waitForUILoadComplete) {
    // Waiting before the launch, so that an early answer is not missed.
    std::lock_guard<std::mutex> lock(mutex_);
    appsLoadedWaiting_ = true;
    // An earlier wait may have left this true, which would end the new wait at once.
    appsLoaded_ = false;
  }
  AppLog(zevozo::kLogDebug, kZORManagerComponent, "Launching %s", zorJoined(argv).c_str());
  if (in_.desktopAppPath.empty() || !in_.launch || !in_.launch(argv)) {
    AppLog(zevozo::kLogError, kZORManagerComponent,
           "Failed to launch the desktop application at %s", in_.desktopAppPath.c_str());
  }
  if (waitForUILoadComplete) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::milliseconds(in_.appsLoadedWaitMs),
                        [&] { return appsLoaded_ || stopping_; })) {
      AppLog(zevozo::kLogInfo, kZORManagerComponent,
             "Timeout while waiting for Apps loaded message.");
    }
    // From here on a loaded message takes the other path in onAppsUILoaded and ends the installer.
    appsLoadedWaiting_ = false;
    const bool stopping = stopping_;
    // The inner launchRUV locks the same non-recursive mutex. It also runs after a timeout, so the
    // window is shown without the message; only a stop prevents it.
    lock.unlock();
    if (!stopping) launchRUV(false, false, false, false);
  }
  return true;
}

// Only LAUNCH_ZOR changes the flags: silent for an in-app installer, otherwise waiting if the
// service was launched. Any other state gives launchRUV(false, true, false, true).
bool ZORManager::launchRUVForCurrentState() {
  bool wait = false;
  bool silent = false;
  if (state() == zzapp::LAUNCH_ZOR) {
    if (in_.isInAppInstaller && in_.isInAppInstaller()) {
      silent = true;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      wait = zudLaunched_;
    }
  }
  return launchRUV(wait, true, silent, true);
}

// The same message has two meanings: it ends a wait in launchRUV if there is one, otherwise it
// finishes the installer.
void ZORManager::onAppsUILoaded() {
  AppLog(zevozo::kLogInfo, kZORManagerComponent, "Apps loaded message recieved.");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (appsLoadedWaiting_) {
      AppLog(zevozo::kLogInfo, kZORManagerComponent, "Launch Zadarizizo in visible mode");
      appsLoaded_ = true;
      wake_.notify_all();
      return;
    }
  }
  // An install error keeps its state; going on would replace it with TERMINATE_ZOV.
  if (state() == zzapp::PRODUCT_INSTALL_ERROR) return;
  AppLog(zevozo::kLogError, kZORManagerComponent,
         "Apps laoded msg received, Terminating ZOR Installer");
  // Recorded before the state changes, so that termination already finds it; the status goes out
  // last and follows the new state.
  if (in_.setDesktopAppLaunched) in_.setDesktopAppLaunched();
  if (in_.setState) in_.setState(zzapp::TERMINATE_ZOV);
  if (in_.sendWorkflowStatus) in_.sendWorkflowStatus();
}

}  // namespace zzinstall
