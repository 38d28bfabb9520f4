#pragma once
// DUVOpenPanelDelegate: the install-location chooser's judge of what the
// folder panel shows and accepts. Packages (folders named "*.app") are
// neither listed nor accepted; a chosen folder is checked against the install
// location's rules (InstallLocationFacts.h), answering an error number.
//
// One shared instance, made on first use and kept for the life of the
// process; it has no state. Main thread (the panel's), though nothing here
// depends on it.

#include <string>

namespace zzui {

class DUVOpenPanelDelegate {
 public:
  static DUVOpenPanelDelegate& sharedDelegate();
  // Nothing to release.
  static void finalize() {}

  // False for a missing path or a package; true otherwise.
  bool restrictFileOrPackage(const std::string& path) const;
  // The panel's questions, both answered by restrictFileOrPackage.
  bool shouldShowFilename(const std::string& path) const { return restrictFileOrPackage(path); }
  bool isValidFilename(const std::string& path) const { return restrictFileOrPackage(path); }
  // True when the folder is an install location; otherwise false with the
  // error number set ("1", "3".."7"). On true errNumStr is left as it was.
  bool isInstallableFile(const std::string& path, std::string& errNumStr) const;

 private:
  DUVOpenPanelDelegate() = default;
};

// The chosen folder's check: an empty path is valid; otherwise the shared
// delegate's isInstallableFile decides.
bool validateInstallPath(const std::string& path, std::string& errNumStr);

}  // namespace zzui
