// The Install program: Install.app/Contents/MacOS/Install.
//
// The subsystems meet here and nowhere else: this program sets the services of
// the application context (InstallerPlatform::context) that other subsystems
// serve, so that no library links one above it. A service it does not set
// keeps the context's default (an inert stand-in, InertServices.h).

#include "analytics/AnalyticsServices.h"
#include "analytics/EngagementServices.h"
#include "app/InstallerMain.h"
#include "core/HTTPConnector.h"
#include "install/CatalogueServices.h"
#include "install/LaunchServices.h"
#include "packages/FileDownloader.h"
#include "analytics/ZovWorkflowId.h"
#include "signin/SignInServices.h"
#include "ui/ViewServices.h"
#include "ui/WindowedRun.h"

int main(int argc, char** argv) {
  // The transport library is set up once, before any thread exists.
  zevozo::HTTPConnector::initializeTransport();
  // The deployment's trust anchors for TLS peers (a test CA), if it names any.
  zevozo::HTTPConnector::applyProcessCAFileSetting();
  zzapp::InstallerPlatform platform = zzapp::InstallerPlatform::system();
  zzinstall::installCatalogueServices(platform.context);
  zzinstall::installLaunchServices(platform.context, [](int kind) {
    return AnalyticsFramework::getZovWorkflowID(kind);
  });
  zzanalytics::installAnalyticsServices();
  zzanalytics::installEngagementServices(platform.context);
  zzui::installViewServices(platform.context);
  zzsignin::installSignInServices(platform.context);
  platform.runApplication = zzui::runApplication;
  const int result = zzapp::runMain(argc, argv, platform);
  // Every downloader has gone with the context: the engine's log target stops,
  // and the last process that wrote ZAV.log removes its semaphore set.
  zzpackages::FileDownloader::closeLibraryAtProcessEnd();
  return result;
}
