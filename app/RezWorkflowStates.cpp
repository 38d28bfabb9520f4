/*
 * Drives the workflow from finding the product-install library to running it. The
 * DOWNLOAD_AND_LOAD_REZ handler starts a thread that picks a library file, loads it and sets
 * INSTALL_RUV; the handler of that state starts the install thread with the library's entry
 * points. Both handlers and the hook that runs after the threads are joined share one RezLibrary,
 * so what the first thread loads is what the second one calls. Failures are raised on the
 * WorkflowManager where they are found, and callers only stop.
 */
#include "app/RezWorkflowStates.h"

#include <memory>
#include <string>

#include "app/RezInstallThread.h"
#include "app/WorkflowContext.h"
#include "app/WorkflowManager.h"
#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kComponent = "WorkflowManager";

void raise(WorkflowManager& manager, int code) { manager.handleError(code, 0); }

// The machine's copy of the library when it is at least as new as the
// bootstrap package; false (logged) when the package would be needed.
bool chooseMachineCopy(WorkflowManager& manager, std::string& path) {
  std::string machine;
  if (!FileUtils::getSpecialFolderPath(35, machine) ||
      !FileUtils::appendPathComponent(machine, "Core") ||
      !FileUtils::appendPathComponent(machine, RezLibrary::kFileName) ||
      !FileUtils::pathExists(machine)) {
    // The path is built up in place, so the log shows how far it got when one of the steps failed.
    AppLog(zevozo::kLogInfo, kComponent, "MachineQPKDLL not found at location: %s",
           machine.c_str());
    return false;
  }
  zevozo::VersionParts have;
  if (!FileUtils::getDynamicLibraryVersion(machine, have, nullptr)) {
    AppLog(zevozo::kLogInfo, kComponent,
           "Failed to get the MachineQPKDLL version from location: %s", machine.c_str());
    return false;
  }
  const std::string required = manager.applicationInfo().bootstrapPackageVersion;
  zevozo::VersionParts need;
  zevozo::StringUtils::parseVersionParts(required, need);
  if (zevozo::StringUtils::compareVersionParts(have, need) < 0) {
    AppLog(zevozo::kLogInfo, kComponent, "MachineQPKDLL at %s is older than the required %s",
           machine.c_str(), required.c_str());
    return false;
  }
  // The caller's path is written only on success. The choice rests on the version alone; signature
  // and signer are checked later, in RezLibrary::load().
  path = machine;
  return true;
}

// Ends the online path when no machine copy will do. It raises error 1 and returns false in every
// case, so loadREZLibrary can pass the result straight on.
bool downloadBootstrapPackage(WorkflowManager& manager) {
  AppLog(zevozo::kLogError, kComponent,
         "The bootstrap package cannot be downloaded: this installer has no package download.");
  AppLog(zevozo::kLogError, kComponent, "Failed in download REZ ");
  // The details are set before the error is raised, so that they are in place when handleError
  // runs.
  manager.setErrorDetails("REZDownloadUnavailable");
  raise(manager, 1);
  return false;
}

void startInstallWorkflow(WorkflowManager& manager, const std::shared_ptr<RezLibrary>& library) {
  if (manager.hasInstallThread()) {
    AppLog(zevozo::kLogWarn, kComponent, "StartInstallWorkflow: thread (%d) is already running",
           1);
    manager.setErrorDetails("InstallThreadRunning");
    raise(manager, 1);
    manager.setState(INSTALLING_RUV);
  } else {
    // The state is set before the thread starts; set afterwards, it could overwrite a state the
    // new thread has already reached.
    manager.setState(INSTALLING_RUV);
    // The lambda holds its own reference to the library but only a plain reference to the manager,
    // which must therefore outlive the thread. The entry points are looked up on the new thread,
    // just before the run.
    const bool started = manager.startInstallThread([&manager, library] {
      RezInstallThread install(manager, library->entryPoints());
      install.run();
    });
    if (!started) {
      AppLog(zevozo::kLogWarn, kComponent, "failed to create a new install workflow thread.");
      manager.setErrorDetails("InstallThreadCreationFailure");
      raise(manager, 1);
      manager.setState(TERMINATE_ZOV);
    }
  }
  // Sent on every path, so a refused or failed start is reported as well.
  manager.sendWorkflowStatus();
}

void handleDownloadAndLoad(WorkflowManager& manager, const std::shared_ptr<RezLibrary>& library) {
  // Set first, so that the thread's own state change is never overwritten.
  manager.setState(DOWNLOADING_REZ);
  if (manager.startDownloadThread([&manager, library] {
        RezWorkflowStates::handleDownloadREZState(manager, *library);
      })) {
    AppLog(zevozo::kLogInfo, kComponent, "REZ downloading in new thread");
    return;
  }
  // Without a thread the state is put back and the same work is done on the calling thread, which
  // blocks until the library is loaded or has failed.
  manager.setState(DOWNLOAD_AND_LOAD_REZ);
  AppLog(zevozo::kLogWarn, kComponent, "failed to create a new install REZ thread.");
  RezWorkflowStates::handleDownloadREZState(manager, *library);
}

}  // namespace

// The RezLibrary has no other owner than the three lambdas, so it lives as long as one of them
// does.
void RezWorkflowStates::registerHandlers(WorkflowManager& manager) {
  auto library = std::make_shared<RezLibrary>();
  manager.setStateHandler(DOWNLOAD_AND_LOAD_REZ,
                          [library](WorkflowManager& m) { handleDownloadAndLoad(m, library); });
  manager.setStateHandler(INSTALL_RUV,
                          [library](WorkflowManager& m) { startInstallWorkflow(m, library); });
  // The library's code must stay mapped while any thread may still call it.
  manager.setThreadsJoinedHook([library] { library->unload(); });
}

void RezWorkflowStates::handleDownloadREZState(WorkflowManager& manager, RezLibrary& library) {
  AppLog(zevozo::kLogInfo, kComponent, "Inside handleDownloadREZState");
  // Nothing is raised here: each path on which loadREZLibrary returns false has already raised its
  // own error.
  if (!loadREZLibrary(manager, library)) {
    AppLog(zevozo::kLogError, kComponent,
           "Inside handleDownloadREZState, Failed in download or load REZ ");
    return;
  }
  // While logs are being collected the library stays loaded, but the state is not moved on to
  // INSTALL_RUV, so this path starts no install.
  if (manager.collectingLogs()) {
    AppLog(zevozo::kLogWarn, kComponent, "Inside handleDownloadREZState, Lct Workflow in progress");
    return;
  }
  manager.setProgress(5);
  manager.setState(INSTALL_RUV);
  // Sent last, so that the status goes out after both the new progress and the new state are set.
  manager.sendWorkflowStatus();
}

// Returns true with the library loaded, or false with an error already raised. A new RezLoadResult
// needs its own case below: there is no default, and an unhandled value would run on into the
// success path.
bool RezWorkflowStates::loadREZLibrary(WorkflowManager& manager, RezLibrary& library) {
  if (library.isLoaded()) return true;
  WorkflowContext& context = manager.context();
  const int mode = context.installMode();
  const bool offline = mode == kInstallModeEsd || mode == kInstallModeOemEsd;
  std::string path;
  if (offline) {
    // Without a layout folder the path stays empty and counts as missing.
    path = context.offlineLayoutFolder();
    // The offline file is <layout folder>/resources/ZaruzREZ.dylib. It is used without a version
    // comparison, unlike the machine's copy.
    if (path.empty() || !FileUtils::appendPathComponent(path, "resources") ||
        !FileUtils::appendPathComponent(path, RezLibrary::kFileName)) {
      path.clear();
    }
  } else if (!chooseMachineCopy(manager, path)) {
    return downloadBootstrapPackage(manager);
  }

  switch (library.load(path)) {
    case kRezLoaded:
      break;
    case kRezMissing:
      if (offline) {
        // Nothing there carries a signature.
        AppLog(zevozo::kLogError, kComponent, "could not get the CANameChain of the library %s",
               path.c_str());
        raise(manager, REZ_STATUS_FILE_CORRUPTED);
        return false;
      }
      // chooseMachineCopy saw something at this path, so it is either no regular file or has gone
      // since. That is reported as a copy error, not as a corrupted file.
      AppLog(zevozo::kLogInfo, kComponent, "failed to copy rez library from machine to %s",
             library.copyFolder().c_str());
      raise(manager, REZ_STATUS_FILE_COPY_ERROR);
      return false;
    case kRezCopyFailed:
      if (offline) {
        AppLog(zevozo::kLogInfo, kComponent, "failed to copy rez library from %s to %s",
               path.c_str(), library.copyFolder().c_str());
      } else {
        AppLog(zevozo::kLogInfo, kComponent, "failed to copy rez library from machine to %s",
               library.copyFolder().c_str());
      }
      raise(manager, REZ_STATUS_FILE_COPY_ERROR);
      return false;
    case kRezNoAuthority:
      AppLog(zevozo::kLogError, kComponent, "could not get the CANameChain of the library %s",
             path.c_str());
      raise(manager, REZ_STATUS_FILE_CORRUPTED);
      return false;
    case kRezNotMaker:
      AppLog(zevozo::kLogError, kComponent,
             "REZ Validation Failed:Process certificate didnt match to Zaruz certificate! "
             "CANameChain: %s",
             library.caNameChain().c_str());
      raise(manager, REZ_STATUS_REZ_VALIDATION_FAILURE);
      return false;
    case kRezLoadFailed:
      // The file passed its checks but the loader refused it, so the general error code is used
      // and the details name the cause.
      manager.setErrorDetails("REZLoadFailure");
      raise(manager, REZ_STATUS_ERROR);
      return false;
  }
  if (!offline) AppLog(zevozo::kLogInfo, kComponent, "REZ dll is latest on machine");
  AppLog(zevozo::kLogInfo, kComponent, "REZ validation successful");
  AppLog(zevozo::kLogTrace, kComponent, "Loading REZ from path %s", library.loadedPath().c_str());
  return true;
}

}  // namespace zzapp
