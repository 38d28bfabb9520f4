#pragma once
// The process entry of the Install program. main() only prepares the process
// and calls runMain with the system's services; every decision lives here and
// in the application context, so tests run it with fakes.
//
// Roads, in this order:
//   pre-initialisation fails                  -> 701 (two "zov-init-failure" events)
//   --extractEmbeddedData= and --outputPath=   -> 0: the embedded product details
//       written unchanged to the output path, or "Embedded data not found." on
//       standard output
//   --parentPID= and --volumeName=             -> 0: the unmount helper (UnmountHelper.h)
//   desktop application installed, not the test workflow, updateZOR not "true"
//                                              -> 0: the desktop application started
//                                                 (DesktopAppShortcut.h), nothing initialised
//   initialisation fails                       -> 1
//   silent or stub parent                      -> the workflow's error code once its thread ended
//   elevated child                             -> 0 once the parent/child channel ended
//   windowed parent                            -> the result of the windowed application
// A workflow that cannot be started ends a silent or stub parent with 1.
// Every road except the first logs "Inside main. Application ended with %d";
// every road ends the context (ApplicationContext::shutdown). Log component
// "Main".

#include <functional>
#include <string>

#include "app/ContextServices.h"
#include "app/UnmountHelper.h"

namespace zevozo {
class CommandLineParser;
}

namespace zzapp {

class ApplicationContext;

struct InstallerPlatform {
  // The services the application context is created with.
  ContextServices context;
  // The unmount helper's waits, detach and owner.
  UnmountHelperServices unmount;
  // Starts the installed desktop application's executable (the context's
  // ZORManager::launchRUV, which keeps DesktopAppShortcut's rule); true once
  // started.
  std::function<bool(const std::string& executable)> launchDesktopApplication;
  // Runs the windowed application with the context's view mediator until it
  // ends; its result is the exit code. The windowed shell starts the workflow
  // when its page is ready.
  std::function<int(ApplicationContext&)> runApplication;
  // The elevated child fixes its proxy for every road from its command line
  // and root's environment (ApplyElevatedChildProxy) before any request; a
  // process-wide setting, so tests leave it empty.
  std::function<void(const zevozo::CommandLineParser&)> fixElevatedChildProxy;

  // The real services: the context's defaults, UnmountHelperServices::system(),
  // ZORManager::launchRUV, runWithoutWindow and ApplyElevatedChildProxy.
  static InstallerPlatform system();
};

// The run without a window, InstallerPlatform::system()'s (the Install program
// runs the windowed shell instead): the workflow is started at once, as the
// page would start it, and waited for; the result is the workflow's error code
// (1 when it cannot be started).
int runWithoutWindow(ApplicationContext& context);

int runMain(int argc, char** argv, InstallerPlatform& platform);

}  // namespace zzapp
