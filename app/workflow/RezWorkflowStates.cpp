/*
 * Supplies the workflow's handlers for fetching the install library and for starting the install
 * with it. The first state runs on a download thread, which picks a library file (offline layout,
 * machine copy or downloaded package), has RezLibrary check and load it, and then moves the
 * workflow to INSTALL_RUV. That state's handler starts the install thread, where a
 * RezInstallThread makes the library call. Both handlers share one RezLibrary, so what the first
 * loads the second uses, and it is unloaded only after the threads are joined.
 */
#include "app/workflow/RezWorkflowStates.h"

#include <memory>
#include <string>
#include <vector>

#include "app/ports/AssetDownloaderPort.h"
#include "app/workflow/RezInstallThread.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"
#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

const char* const kRezWorkflowStatesComponent = "WorkflowManager";
// Under the temporary extraction folder: where the bootstrap package goes.
const char* const kWorkFolderName = "RADOD";

// The 0 marks the error as not retryable, so errors raised from this code end the attempt instead
// of offering another try.
void raise(WorkflowManager& manager, int code) { manager.handleError(code, 0); }

// The machine's copy of the library when it is at least as new as the
// bootstrap package; false (logged) when the package would be needed.
bool chooseMachineCopy(WorkflowManager& manager, std::string& path) {
  std::string machine;
  // Each step extends the same string and the chain stops at the first failure, so the log line
  // below shows how far the path got. The caller's path is written only on success.
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kDesktopCommon, machine) ||
      !FileUtils::appendPathComponent(machine, "Core") ||
      !FileUtils::appendPathComponent(machine, RezLibrary::kFileName) ||
      !FileUtils::pathExists(machine)) {
    AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent, "MachineQPKDLL not found at location: %s",
           machine.c_str());
    return false;
  }
  zevozo::VersionParts have;
  if (!FileUtils::getDynamicLibraryVersion(machine, have, nullptr)) {
    AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent,
           "Failed to get the MachineQPKDLL version from location: %s", machine.c_str());
    return false;
  }
  const std::string required = manager.applicationInfo().bootstrapPackageVersion;
  zevozo::VersionParts need;
  zevozo::StringUtils::parseVersionParts(required, need);
  // Only an older copy is refused; an equal version is good enough and saves the download.
  if (zevozo::StringUtils::compareVersionParts(have, need) < 0) {
    AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent,
           "MachineQPKDLL at %s is older than the required %s", machine.c_str(), required.c_str());
    return false;
  }
  path = machine;
  return true;
}

// The work folder of the bootstrap package, made anew; "" (error raised) when
// it cannot be made.
std::string makeWorkFolder(WorkflowManager& manager) {
  std::string folder = manager.context().tempExtractionFolder();
  if (folder.empty() || !FileUtils::appendPathComponent(folder, kWorkFolderName)) {
    AppLog(zevozo::kLogError, kRezWorkflowStatesComponent, "No temporary extraction folder for %s",
           kWorkFolderName);
    manager.setErrorDetails("RADODFolderFailure");
    raise(manager, REZ_STATUS_FILE_CREATE_ERROR);
    return "";
  }
  // Leftovers must go because downloadBootstrapPackage searches this folder for package files: an
  // old one beside the new one would make two matches and send the search to the wrong place.
  if (FileUtils::pathExists(folder)) {
    FileUtils::deleteDirectory(folder, true, false, nullptr, false, true);
  }
  if (!FileUtils::createDirectory(folder, false)) {
    AppLog(zevozo::kLogError, kRezWorkflowStatesComponent, "Cannot make the folder %s",
           folder.c_str());
    manager.setErrorDetails("RADODFolderFailure");
    raise(manager, REZ_STATUS_FILE_CREATE_ERROR);
    return "";
  }
  return folder;
}

// Downloads the bootstrap package into the work folder and finds the library
// in it: beside the package's one ".qpkx" file, else in the work folder.
bool downloadBootstrapPackage(WorkflowManager& manager, const std::string& workFolder,
                              std::string& path) {
  const std::string url = manager.applicationInfo().bootstrapPackageManifestUrl;
  if (!manager.context().assetDownloader().downloadAsset(url, workFolder, manager)) {
    AppLog(zevozo::kLogError, kRezWorkflowStatesComponent, "Failed in download REZ ");
    return false;
  }
  std::vector<std::string> found;
  FileUtils::getFilesWithExtension(workFolder, "qpkx", found, true);
  // With a single match at RADOD/a/x.qpkx the library is expected in RADOD/a; with none, or with
  // two or more, in RADOD itself. The resulting file is not checked here, so a package without it
  // shows up as a missing file when loadREZLibrary loads it.
  path = found.size() == 1 ? found.front() : workFolder;
  if (found.size() == 1) FileUtils::removeLastPathComponent(path);
  FileUtils::appendPathComponent(path, RezLibrary::kFileName);
  return true;
}

void startInstallWorkflow(WorkflowManager& manager, const std::shared_ptr<RezLibrary>& library) {
  // A second install is never started beside a running one. The error is raised, but the state
  // goes to INSTALLING_RUV because the earlier thread is still at work and will set the next state
  // itself.
  if (manager.hasInstallThread()) {
    AppLog(zevozo::kLogWarn, kRezWorkflowStatesComponent,
           "StartInstallWorkflow: thread (%lu) is already running", manager.installThreadHandle());
    manager.setErrorDetails("InstallThreadRunning");
    raise(manager, 1);
    manager.setState(INSTALLING_RUV);
  } else {
    // Set before the thread starts: a quick run could otherwise reach its final state first and
    // have it overwritten here. RezInstallThread::run() also looks for this state when it decides
    // whether to move on after a cancelled error.
    manager.setState(INSTALLING_RUV);
    // The closure holds its own share of the library object, so the entry points have an owner for
    // as long as the thread runs. The manager is held by reference and must outlive the thread.
    // The RezInstallThread lives on the thread's stack, so its credential copies last exactly as
    // long as the run.
    const bool started = manager.startInstallThread([&manager, library] {
      RezInstallThread install(manager, library->entryPoints());
      install.run();
    });
    if (!started) {
      AppLog(zevozo::kLogWarn, kRezWorkflowStatesComponent,
             "failed to create a new install workflow thread.");
      manager.setErrorDetails("InstallThreadCreationFailure");
      raise(manager, 1);
      manager.setState(TERMINATE_ZOV);
    }
  }
  manager.sendWorkflowStatus();
}

void handleDownloadAndLoad(WorkflowManager& manager, const std::shared_ptr<RezLibrary>& library) {
  // Set first, so that the thread's own state change is never overwritten.
  manager.setState(DOWNLOADING_REZ);
  if (manager.startDownloadThread([&manager, library] {
        RezWorkflowStates::handleDownloadREZState(manager, *library);
      })) {
    AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent, "REZ downloading in new thread");
    return;
  }
  // Without a thread the state is put back and the same work is done on the calling thread, which
  // then blocks until the library is loaded or has failed.
  manager.setState(DOWNLOAD_AND_LOAD_REZ);
  AppLog(zevozo::kLogWarn, kRezWorkflowStatesComponent,
         "failed to create a new install REZ thread.");
  RezWorkflowStates::handleDownloadREZState(manager, *library);
}

}  // namespace

void RezWorkflowStates::registerHandlers(WorkflowManager& manager) {
  // One object shared by the two state handlers and the unload hook; each closure keeps it alive,
  // so it lasts until the last of them is dropped.
  auto library = std::make_shared<RezLibrary>();
  manager.setStateHandler(DOWNLOAD_AND_LOAD_REZ,
                          [library](WorkflowManager& m) { handleDownloadAndLoad(m, library); });
  manager.setStateHandler(INSTALL_RUV,
                          [library](WorkflowManager& m) { startInstallWorkflow(m, library); });
  // The library's code must stay mapped while any thread may still call it.
  manager.setThreadsJoinedHook([library] { library->unload(); });
  // A quit or shutdown during the bootstrap package's download ends it.
  manager.setDownloadCancelHook([&manager] { manager.context().assetDownloader().cancel(); });
}

void RezWorkflowStates::handleDownloadREZState(WorkflowManager& manager, RezLibrary& library) {
  AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent, "Inside handleDownloadREZState");
  // On failure the state is not advanced here; loadREZLibrary raises the errors it finds itself,
  // so only a log line is added.
  if (!loadREZLibrary(manager, library)) {
    AppLog(zevozo::kLogError, kRezWorkflowStatesComponent,
           "Inside handleDownloadREZState, Failed in download or load REZ ");
    return;
  }
  // Checked after loading, which can take long, so that log collection begun meanwhile is not
  // interrupted by an install. The library stays loaded, and a later pass finds it ready.
  if (manager.collectingLogs()) {
    AppLog(zevozo::kLogWarn, kRezWorkflowStatesComponent,
           "Inside handleDownloadREZState, Lct Workflow in progress");
    return;
  }
  // The same 5 that RezInstallThread::handleReport uses as its starting point, so the bar does not
  // jump back at the library's first report. Progress is set before the state, so the install
  // state never shows with the older value.
  manager.setProgress(5);
  manager.setState(INSTALL_RUV);
  manager.sendWorkflowStatus();
}

// Returns true only with the library loaded. A repeated call returns at once, without remaking the
// work folder or downloading again. The steps are to choose a path by install mode, let RezLibrary
// check and load it, and turn each kind of failure into an error code.
bool RezWorkflowStates::loadREZLibrary(WorkflowManager& manager, RezLibrary& library) {
  if (library.isLoaded()) return true;
  WorkflowContext& context = manager.context();
  const int mode = context.installMode();
  const bool offline = mode == kInstallModeEsd || mode == kInstallModeOemEsd;
  std::string path;
  bool fromMachine = false;  // else from the layout or the bootstrap package
  if (offline) {
    // Without a layout folder the path stays empty and counts as missing.
    path = context.offlineLayoutFolder();
    if (path.empty() || !FileUtils::appendPathComponent(path, "resources") ||
        !FileUtils::appendPathComponent(path, RezLibrary::kFileName)) {
      path.clear();
    }
  } else {
    // Made before the machine copy is considered, so a folder that cannot be created ends the load
    // even when no download would have been needed. makeWorkFolder has raised the error by then.
    const std::string workFolder = makeWorkFolder(manager);
    if (workFolder.empty()) return false;
    if (chooseMachineCopy(manager, path)) {
      fromMachine = true;
      AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent, "REZ dll is latest on machine");
    } else if (!downloadBootstrapPackage(manager, workFolder, path)) {
      return false;
    }
  }

  switch (library.load(path)) {
    case kRezLoaded:
      break;
    // A missing file means different things by origin. The machine copy existed when
    // chooseMachineCopy looked, so it vanished since and counts as a failed copy; a layout or
    // package without the file counts as corrupted.
    case kRezMissing:
      if (!fromMachine) {
        // Nothing there carries a signature.
        AppLog(zevozo::kLogError, kRezWorkflowStatesComponent,
               "could not get the CANameChain of the library %s", path.c_str());
        raise(manager, REZ_STATUS_FILE_CORRUPTED);
        return false;
      }
      AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent,
             "failed to copy rez library from machine to %s", library.copyFolder().c_str());
      raise(manager, REZ_STATUS_FILE_COPY_ERROR);
      return false;
    case kRezCopyFailed:
      if (!fromMachine) {
        AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent,
               "failed to copy rez library from %s to %s", path.c_str(),
               library.copyFolder().c_str());
      } else {
        AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent,
               "failed to copy rez library from machine to %s", library.copyFolder().c_str());
      }
      raise(manager, REZ_STATUS_FILE_COPY_ERROR);
      return false;
    // Kept apart from the next case: here no certificate chain could be read, which is reported as
    // a corrupted file, while there a chain exists but belongs to someone else, which is a
    // validation failure with the chain logged.
    case kRezNoAuthority:
      AppLog(zevozo::kLogError, kRezWorkflowStatesComponent,
             "could not get the CANameChain of the library %s", path.c_str());
      raise(manager, REZ_STATUS_FILE_CORRUPTED);
      return false;
    case kRezNotMaker:
      AppLog(zevozo::kLogError, kRezWorkflowStatesComponent,
             "REZ Validation Failed:Process certificate didnt match to Zaruz certificate! "
             "CANameChain: %s",
             library.caNameChain().c_str());
      raise(manager, REZ_STATUS_REZ_VALIDATION_FAILURE);
      return false;
    case kRezLoadFailed:
      manager.setErrorDetails("REZLoadFailure");
      raise(manager, REZ_STATUS_ERROR);
      return false;
  }
  // Reached only through the kRezLoaded case, since each other result returns from inside the
  // switch.
  AppLog(zevozo::kLogInfo, kRezWorkflowStatesComponent, "REZ validation successful");
  AppLog(zevozo::kLogTrace, kRezWorkflowStatesComponent, "Loading REZ from path %s",
         library.loadedPath().c_str());
  return true;
}

}  // namespace zzapp
