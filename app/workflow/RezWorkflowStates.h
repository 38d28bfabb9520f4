#pragma once
// RezWorkflowStates: the workflow states that obtain the product-install
// library and run its install workflow.
//
// DOWNLOAD_AND_LOAD_REZ: the state becomes DOWNLOADING_REZ and the download
// thread runs handleDownloadREZState (on the workflow thread when no thread
// can be started): loadREZLibrary, then, unless the log collection runs,
// progress 5 and INSTALL_RUV. On failure the raised error decides what follows.
//
// loadREZLibrary chooses the library:
//   - ESD and OEM-ESD: "resources/ZaruzREZ.dylib" in the offline layout (the
//     folder holding the installer's bundle);
//   - otherwise the work folder "RADOD" under the temporary extraction folder
//     is made anew (error 44, details "RADODFolderFailure", when it cannot
//     be), then the machine's copy, "ZaruzREZ.dylib" in folder kind 35 +
//     "Core", is taken when its embedded version is at least
//     bootstrapPackageVersion of the application info;
//   - otherwise the bootstrap package (bootstrapPackageManifestUrl) is
//     downloaded into the work folder through the context's asset downloader,
//     which raises its own error when it fails; the library is the one beside
//     the package's only ".qpkx" file, or in the work folder when there is
//     not exactly one.
// and loads a checked private copy of it (RezLibrary). Errors raised, none
// retryable: 42 no signing authority (also a missing offline or downloaded
// library), 72 not signed by the maker, 43 the private copy could not be
// made, 1 "REZLoadFailure" the loader refused it. A library loaded once stays
// loaded until every thread of the manager is joined (threads-joined hook).
// The download-cancel hook cancels the asset downloader, so that a shutdown
// during the download does not wait for it.
//
// INSTALL_RUV (StartInstallWorkflow): state INSTALLING_RUV and the install
// thread (RezInstallThread); an install thread started before -> error 1
// "InstallThreadRunning" (state INSTALLING_RUV); none can start -> error 1
// "InstallThreadCreationFailure" and TERMINATE_ZOV.
//
// Log component "WorkflowManager".

#include "app/RezLibrary.h"

namespace zzapp {

class WorkflowManager;

class RezWorkflowStates {
 public:
  // Registers the two handlers, the threads-joined hook (which unloads the
  // library) and the download-cancel hook, with one library shared by them.
  // Call before startWorkflow.
  static void registerHandlers(WorkflowManager& manager);

  // The parts, for the handlers and for tests that drive them on their own
  // thread.
  static void handleDownloadREZState(WorkflowManager& manager, RezLibrary& library);
  // True when the library is checked and loaded; otherwise the error has
  // been raised.
  static bool loadREZLibrary(WorkflowManager& manager, RezLibrary& library);
};

}  // namespace zzapp
