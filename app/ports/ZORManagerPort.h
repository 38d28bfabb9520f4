#pragma once
// ZORManager: launches of the maker's desktop service and of the desktop
// application. Its destructor signals and joins its waiting thread.

namespace zzapp {

class ZORManager {
 public:
  virtual ~ZORManager() = default;
  // Starts the desktop service (unless it runs) and its progress watchdog.
  virtual bool launchZUD() = 0;
  // Launches the desktop application with the options the flags select.
  virtual bool launchRUV(bool waitForUILoadComplete, bool reinitInstallHelper,
                         bool launchInSilentMode, bool isNeedToSendProductInfoXMLPath) = 0;
  virtual bool launchRUVForCurrentState() = 0;
  // The launcher wrote productInfo.xml and put it into its launch arguments.
  virtual bool isProductInfoXmlSent() = 0;
  // The desktop application reported that its interface has loaded (the
  // messaging library's thread).
  virtual void onAppsUILoaded() {}
  // The desktop service made progress: its watchdog starts a new window.
  virtual void resetZUDTimer() {}
};

}  // namespace zzapp
