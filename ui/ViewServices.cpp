/*
 * Stores two factory lambdas in the given services; no mediator is built and no display is touched
 * until one of them is called. Both take the workflow manager from the context at that moment, and
 * the windowed one skips the sign-in and task bar wiring when it is null.
 */
#include "ui/ViewServices.h"

#include <memory>

#include "app/ApplicationContext.h"
#include "app/workflow/WorkflowManager.h"
#include "core/FileUtils.h"
#include "core/ZevozoLog.h"
#include "ui/AppController.h"
#include "ui/DisplayToolkit.h"
#include "ui/TestHookLibrary.h"
#include "ui/ViewMediatorSilent.h"
#include "ui/ViewMediatorUI.h"
#include "ui/WindowedSignIn.h"

namespace zzui {

namespace {

// The machine-wide folder the test hook library is looked for in.
std::string viewServicesTestHookPath() {
  std::string folder;
  // An empty folder counts as failure too, or the result would be a path in the file system's
  // root.
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kMakerCommon, folder) || folder.empty())
    return "";
  return folder + "/HTMLViewTester.so";
}

}  // namespace

void installViewServices(zzapp::ContextServices& services) {
  services.silentViewMediator = [](zzapp::ApplicationContext& context) {
    return std::unique_ptr<ViewMediatorBase>(new ViewMediatorSilent(context.workflowManager()));
  };
  services.windowedViewMediator = [](zzapp::ApplicationContext& context, int argc, char** argv,
                                     std::string& locale) {
    // The toolkit gets its own count and pointer, so the options below still receive argc and argv
    // as passed in.
    int displayArgc = argc;
    char** displayArgv = argv;
    if (!StartDisplayToolkit(&displayArgc, &displayArgv)) {
      // A failed start is only logged; the mediator is still built and returned.
      AppLog(zevozo::kLogError, "ViewMediatorUI", "No display could be opened");
    }
    ViewMediatorUIOptions options;
    options.argc = argc;
    options.argv = argv;
    // Holds the context by reference, so the context must outlive every call of this function.
    options.startWorkflow = [&context] { return context.startWorkflow(); };
    options.surveyTestMode = context.isSurveyTestMode();
    options.testRun = IsTestHookRequested(context.isTestWorkflow(), context.commandLine());
    options.testHookPath = viewServicesTestHookPath();
    zzapp::WorkflowManager* manager = context.workflowManager();
    // Must come before the options are moved into the mediator.
    if (manager) WindowedSignIn::install(options, *manager);
    auto mediator = std::make_unique<ViewMediatorUI>(manager, std::move(options));
    mediator->loadTranslations(context.bundlePath() + "/Contents/Resources", locale);
    if (manager) {
      // The controller is looked up when the hook runs, on the display thread, so none need exist
      // yet.
      manager->setLeaveTaskBarHook([] {
        RunOnDisplayThreadAndWait([] {
          if (AppController* shell = AppController::current()) shell->leaveTaskBar();
        });
      });
    }
    return std::unique_ptr<ViewMediatorBase>(std::move(mediator));
  };
}

}  // namespace zzui
