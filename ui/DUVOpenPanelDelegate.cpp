/*
 * Decides which paths the folder chooser lists and whether a chosen folder can be installed to.
 * The first is a check for existence and packages; the second gathers facts about the folder and
 * turns them into an error number.
 */
#include "ui/DUVOpenPanelDelegate.h"

#include <glib.h>

#include "core/FileUtils.h"
#include "ui/InstallLocationFacts.h"

namespace zzui {

DUVOpenPanelDelegate& DUVOpenPanelDelegate::sharedDelegate() {
  static DUVOpenPanelDelegate* shared = new DUVOpenPanelDelegate();  // kept for the process
  return *shared;
}

bool DUVOpenPanelDelegate::restrictFileOrPackage(const std::string& path) const {
  // Despite the name, true means the path may be shown.
  if (path.empty() || !FileUtils::pathExists(path)) return false;
  return !isInstallLocationPackage(path);
}

bool DUVOpenPanelDelegate::isInstallableFile(const std::string& path,
                                             std::string& errNumStr) const {
  // An empty error string means the location passed; errNumStr is written only on failure, so
  // callers can preset it.
  const std::string error = installLocationError(gatherInstallLocationFacts(path, g_get_home_dir()));
  if (error.empty()) return true;
  errNumStr = error;
  return false;
}

bool validateInstallPath(const std::string& path, std::string& errNumStr) {
  if (path.empty()) return true;
  return DUVOpenPanelDelegate::sharedDelegate().isInstallableFile(path, errNumStr);
}

}  // namespace zzui
