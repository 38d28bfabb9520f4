// The Install program: Install.app/Contents/MacOS/Install.

#include "app/InstallerMain.h"
#include "core/HTTPConnector.h"
#include "install/CatalogueServices.h"

int main(int argc, char** argv) {
  // The transport library is set up once, before any thread exists.
  zevozo::HTTPConnector::initializeTransport();
  zzapp::InstallerPlatform platform = zzapp::InstallerPlatform::system();
  zzinstall::installCatalogueServices(platform.context);
  return zzapp::runMain(argc, argv, platform);
}
