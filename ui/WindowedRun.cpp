#include "ui/WindowedRun.h"

#include <glib.h>
#include <gtk/gtk.h>

#include "app/ApplicationContext.h"
#include "app/ports/WorkflowPort.h"
#include "core/ZevozoLog.h"
#include "ui/AppController.h"
#include "ui/DisplayToolkit.h"
#include "ui/ViewMediatorUI.h"
#include "ui/WebViewDelegate.h"

namespace zzui {

namespace {

const char* const kWindowedRunComponent = "Main";

std::string windowedRunFileUrl(const std::string& path) {
  if (path.empty() || path.front() != '/') return "";
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "";
  std::string url = uri;
  g_free(uri);
  return url;
}

}  // namespace

std::string StartPageUrl(const std::string& bundlePath) {
  return windowedRunFileUrl(bundlePath + "/Contents/Resources/resources/index.html");
}

std::string StartPageBridgePrefix(const std::string& bundlePath) {
  const std::string folder = windowedRunFileUrl(bundlePath + "/Contents/Resources/resources");
  return folder.empty() ? "" : folder + "/";
}

int runApplication(zzapp::ApplicationContext& context) {
  auto* mediator = dynamic_cast<ViewMediatorUI*>(context.viewMediator());
  if (!mediator || !IsDisplayToolkitStarted()) {
    AppLog(zevozo::kLogError, kWindowedRunComponent,
           "No display could be opened: the installer window cannot be shown. Quitting.");
    return 1;
  }
  const std::string url = StartPageUrl(context.bundlePath());
  {
    AppController shell(*mediator, context.workflowManager(), context.config().getProductName());
    // The window's icon shows the install's progress in the task bar.
    mediator->setProgressWindow(shell.window());
    WebViewDelegate::setWebExtensionFolder(context.bundlePath() +
                                           "/Contents/Frameworks/WebExtensions");
    shell.launch(url, StartPageBridgePrefix(context.bundlePath()));
    gtk_main();
    // Threads still waiting for the main thread are released, and later
    // requests are refused: nothing iterates the loop any more.
    StopDisplayTaskRunner();
    mediator->setProgressWindow(nullptr);
    mediator->destroyViews();
    // Every connection of the views' proxy relay closed, its threads joined.
    WebViewDelegate::closeProxyRelay();
  }
  zzapp::Workflow* workflow = context.workflow();
  return workflow ? workflow->errorCode() : 1;
}

}  // namespace zzui
