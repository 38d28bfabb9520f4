#pragma once
// ZORManager: starts the maker's desktop service ("Zaruz Desktop Service") and
// the desktop application, with their command lines, the product information
// file and a second install-helper pipe, watches the service while it reports
// asynchronous progress, and waits, when asked, for the application to report
// that its interface has loaded before showing it. Log component "ZORManager".
//
// Programs: folder kind 35 + "ZUD/Zaruz Desktop Service.app/Contents/MacOS/
// Zaruz Desktop Service" and folder kind 37 + "RUV/Zadarizizo.app/Contents/
// MacOS/Zadarizizo". Neither is ever started as root: the launcher given in
// the inputs follows DesktopAppShortcut's rule (a root run starts them as the
// console user, or not at all without one).
//
// productInfo.xml is written into a private folder of this run (mkdtemp, mode
// 0700, in the temporary folder; a root run gives it to the console user, who
// runs the programs), never at a fixed shared path, and removed with the
// object. Deep-link keys other than [A-Za-z0-9_]+ are left out, so a
// link cannot repeat an option of the launch itself.
//
// Threads: launchZUD/launchRUV on the calling thread (launchRUV with
// waitForUILoadComplete blocks it up to appsLoadedWaitMs); onAppsUILoaded and
// resetZUDTimer on the messaging library's thread; the watchdog on its own
// thread, from the service launch until the state leaves LAUNCH_ZUD and
// INSTALLING_ASYNC_PRODUCT, or until the destructor stops it (without waiting
// for a state). The waits are condition variables owned by this object.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ports/ZORManagerPort.h"
#include "core/RunLeftoverTree.h"
#include "core/ThreadHelper.h"

namespace zzinstall {

struct ZORManagerInputs {
  // The workflow.
  std::function<int32_t()> state;
  std::function<void(int32_t state)> setState;
  std::function<void()> sendWorkflowStatus;
  // Termination loads the desktop application's launch agent.
  std::function<void()> setDesktopAppLaunched;
  // The configuration and the run.
  std::function<bool()> isInAppInstaller;
  std::function<bool()> isUpdate;
  std::function<bool()> isDesktopAppProduct;
  // The command-line options; when empty, the persisted id of kind 0 / 1.
  std::function<std::string()> workflowId;
  std::function<std::string()> installerWorkflowId;
  std::function<std::string(int kind)> persistedWorkflowId;
  std::function<std::map<std::string, std::string>()> deepLinkParams;
  // Writes productInfo.xml (ConfigXml::createProductXml with the action list).
  std::function<bool(const std::string& path, bool addProdCode)> createProductXml;
  // InstallHelperInterface::sendReinitMessage.
  std::function<bool(const std::string& channelName)> sendReinitMessage;
  // The view mediator's "--dims=" argument; empty function: no view mediator.
  std::function<std::string()> windowDimensionsArgument;
  // Starts a program without waiting (argv[0] is its path); true once it runs.
  std::function<bool(const std::vector<std::string>& argv)> launch;
  // "" for the programs named above.
  std::string desktopServicePath;
  std::string desktopAppPath;
  int watchdogMs = 120000;
  int appsLoadedWaitMs = 20000;
};

class ZORManager : public zzapp::ZORManager {
 public:
  explicit ZORManager(ZORManagerInputs inputs);
  ~ZORManager() override;
  ZORManager(const ZORManager&) = delete;
  ZORManager& operator=(const ZORManager&) = delete;

  bool launchZUD() override;
  bool launchRUV(bool waitForUILoadComplete, bool reinitInstallHelper, bool launchInSilentMode,
                 bool isNeedToSendProductInfoXMLPath) override;
  bool launchRUVForCurrentState() override;
  bool isProductInfoXmlSent() override;
  void onAppsUILoaded() override;
  void resetZUDTimer() override;

  static std::string defaultDesktopServicePath();
  static std::string defaultDesktopAppPath();
  // The path given with "--inputXmlPath=" ("" before the first write).
  std::string productInfoPath() const;

 private:
  void addCommonArguments(std::vector<std::string>& arguments);
  bool getProductXMLArguments(std::vector<std::string>& arguments, bool addProdCode);
  void addDeepLinkArguments(std::vector<std::string>& arguments);
  void zudWaitingThreadProc();
  int32_t state() const { return in_.state ? in_.state() : 0; }

  ZORManagerInputs in_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool zudLaunched_ = false;
  bool productInfoXmlSent_ = false;
  std::string helperBridgeName_;
  std::string productInfoFolder_;
  // A stop before the destructor takes the folder away too.
  zevozo::RunLeftoverTree productInfoLeftover_;
  bool stopping_ = false;
  bool watchdogWaiting_ = false;
  uint64_t watchdogResets_ = 0;
  bool appsLoadedWaiting_ = false;
  bool appsLoaded_ = false;
  zevozo::ThreadHelper watchdog_;  // joinable
};

}  // namespace zzinstall
