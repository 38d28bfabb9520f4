#pragma once
// ProductInstallManager: the product install that the desktop application's
// apps logic runs for the installer.

#include <string>

namespace zzapp {

enum ProductAction { kProductActionInstall = 0, kProductActionCancel = 2 };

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
};

}  // namespace zzapp
