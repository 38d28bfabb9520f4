#pragma once
// How the desktop application is installed: the context decides it during
// pre-initialisation from the layout beside the installer's bundle, and the
// workflow and the product-install library read it.

namespace zzapp {

// installMode values; the product-install library receives the same numbers.
enum InstallMode {
  kInstallModeNormal = 0,  // downloaded
  kInstallModeEsd = 1,     // offline layout beside the bundle
  kInstallModeOemEsd = 5,  // offline layout, the launch delayed (--delayLaunch=true)
};

}  // namespace zzapp
