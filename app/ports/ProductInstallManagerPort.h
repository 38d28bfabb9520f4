#pragma once
// ProductInstallManager: the product install that the desktop application's
// apps logic runs for the installer.

#include <string>

namespace zzapp {

enum ProductAction { kProductActionInstall = 0, kProductActionLaunch = 1, kProductActionCancel = 2 };

// The kinds of message processAppsBLMsg takes.
enum AppsBLMessageKind { kAppsBLRegistrationAck = 0, kAppsBLStatus = 1 };

class ProductInstallManager {
 public:
  virtual ~ProductInstallManager() = default;
  // Registers for install status messages and starts the acknowledgement thread.
  virtual void registerWithAppBL() = 0;
  // ProductAction (install is also the retry).
  virtual void productPerformAction(int action) = 0;
  virtual void resetResponseTimer() = 0;
  virtual void updateCancelButtonState(int state) = 0;
  virtual void showProductInstallError(int errorCode, const std::string& detail) = 0;
  // A message of the apps logic (AppsBLMessageKind; the acknowledgement has
  // no text). Called on the messaging library's thread.
  virtual void processAppsBLMsg(int kind, const std::string& text) = 0;
  // An install error dialog or a confirmation request waits for the user.
  virtual bool isWaitingForUser() = 0;
};

}  // namespace zzapp
