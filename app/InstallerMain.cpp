#include "app/InstallerMain.h"

#include "app/ApplicationContext.h"
#include "app/DesktopAppShortcut.h"
#include "app/gateways/ElevatedChildProxy.h"
#include "app/ports/ZORManagerPort.h"
#include "core/FileUtils.h"
#include "core/RunLeftovers.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kInstallerMainComponent = "Main";
const char* const kInstallerMainBootStrap = "Boot Strap";

int extractRun(ApplicationContext& context) {
  std::string outputPath;
  context.commandLine().getOptionValue("outputPath", outputPath);
  std::string decoded;
  if (context.getEmbeddedData(decoded)) {
    if (!FileUtils::writeStringToFile(outputPath, decoded, nullptr, false)) {
      AppLog(zevozo::kLogError, kInstallerMainComponent, "Could not write the embedded data to %s",
             outputPath.c_str());
    }
  } else {
    context.writeStdout("Embedded data not found.");
  }
  return 0;
}

void unmountRun(ApplicationContext& context, const InstallerPlatform& platform) {
  std::string pidText, volume, deletePath;
  const zevozo::CommandLineParser& options = context.commandLine();
  options.getOptionValue("parentPID", pidText);
  options.getOptionValue("volumeName", volume);
  const bool deleteDmg = options.getOptionValue("deleteDmgPath", deletePath);
  int pid = zevozo::StringUtils::getIntFromString(pidText);
  if (pid <= 0 && pid != -1) {
    // Not a process id (no number, out of range, 0 or another negative): no
    // process to wait for, so no detach of a volume it may still be using.
    AppLog(zevozo::kLogError, kInstallerMainComponent,
           "Invalid parentPID \"%s\": not waiting and not detaching", pidText.c_str());
    pid = -1;
  }
  UnmountHelper::run(pid, volume, deleteDmg, deletePath, context.bundlePath(), platform.unmount);
}

int normalRun(ApplicationContext& context, int argc, char** argv,
              const InstallerPlatform& platform) {
  const bool child = context.isChild();
  if (!child) context.zozovWrapper()->sendServiceEvent("zov-launch");
  context.ingestWrapper()->sendEvent("zov-launch", kInstallerMainBootStrap, "click", "binary",
                                     child ? "child" : "parent", {});

  const std::string desktopApp = DesktopAppShortcut::desktopAppExecutablePath();
  const bool installed = !desktopApp.empty() && FileUtils::pathExists(desktopApp);
  if (!context.isTestWorkflow() && installed && !context.config().shouldUpdateZOR()) {
    context.zozovWrapper()->sendServiceEvent("zov-rudod-launch");
    context.ingestWrapper()->sendEvent("zov-rudod-launch", kInstallerMainBootStrap, "check",
                                       "rudod-installed", "yes", {});
    if (platform.launchDesktopApplication) platform.launchDesktopApplication(desktopApp);
    context.ingestWrapper()->sendEvent("zov-rudod-launch", kInstallerMainBootStrap, "launch",
                                       "rudod", "", {});
    return 0;
  }
  if (!child) {
    context.zozovWrapper()->sendServiceEvent("zov-workflow-start");
    context.ingestWrapper()->sendEvent("zov-workflow-start", kInstallerMainBootStrap, "check",
                                       "rudod-installed", installed ? "yes" : "no", {});
  }

  if (!context.initialize(argc, argv)) return 1;

  if (!child && context.isSilentOrStubMode()) {
    // A workflow that never ran has no error code to report, and must not
    // read as a success.
    if (!context.startWorkflow()) return 1;
    context.workflow()->waitForWorkflowThread();
    return context.workflow()->errorCode();
  }
  if (child) {
    context.startWorkflow();
    if (context.messageGateway()) context.messageGateway()->waitForChannelEnd();
    return 0;
  }
  return platform.runApplication ? platform.runApplication(context) : runWithoutWindow(context);
}

}  // namespace

InstallerPlatform InstallerPlatform::system() {
  InstallerPlatform p;
  p.unmount = UnmountHelperServices::system();
  // Through the context's launcher, which starts it as DesktopAppShortcut
  // does (never as root) with the launch arguments and the product file.
  p.launchDesktopApplication = [](const std::string&) {
    ZORManager* launcher = ApplicationContext::getInstance()->zorManager();
    return launcher && launcher->launchRUV(false, false, false, true);
  };
  p.runApplication = runWithoutWindow;
  p.fixElevatedChildProxy = ApplyElevatedChildProxy;
  return p;
}

int runWithoutWindow(ApplicationContext& context) {
  AppLog(zevozo::kLogInfo, kInstallerMainComponent,
         "No window shell in this build: the workflow starts at once, as the page would start it");
  if (!context.startWorkflow() || !context.workflow()) return 1;
  context.workflow()->waitForWorkflowThread();
  return context.workflow()->errorCode();
}

int runMain(int argc, char** argv, InstallerPlatform& platform) {
  // Before the context attaches to its log file's set: the channels' FIFOs,
  // the lock sets and the log files' sets of a run stopped by a signal, or
  // ending through exit(), go with it when no other process uses them. Every
  // kind of run (the unmount helper's too) attaches to the log file's set.
  zevozo::InstallRunLeftoverSignalHandlers();
  ApplicationContext::setServices(platform.context);
  ApplicationContext* context = ApplicationContext::getInstance();

  const bool preInitialized = context->preInitialize(argc, argv);
  // Before the first request of the child, the failure's events included.
  if (context->isChild() && platform.fixElevatedChildProxy) {
    platform.fixElevatedChildProxy(context->commandLine());
  }
  if (!preInitialized) {
    AppLog(zevozo::kLogError, kInstallerMainComponent,
           "Inside main. Pre-Initialize failed. Exiting application.");
    context->zozovWrapper()->sendServiceEvent("zov-init-failure");
    context->ingestWrapper()->sendErrorEvent("zov-init-failure", kInstallerMainBootStrap, "binary",
                                             701, "roz", "preinitialize-failed", 0, {});
    ApplicationContext::shutdown();
    return 701;
  }

  int result = 0;
  const zevozo::CommandLineParser& options = context->commandLine();
  if (options.isOptionPresent("extractEmbeddedData") && options.isOptionPresent("outputPath")) {
    result = extractRun(*context);
  } else if (context->isUnmountRun()) {
    unmountRun(*context, platform);
    result = 0;
  } else {
    result = normalRun(*context, argc, argv, platform);
  }

  AppLog(zevozo::kLogInfo, kInstallerMainComponent, "Inside main. Application ended with %d",
         result);
  ApplicationContext::shutdown();
  return result;
}

}  // namespace zzapp
