/*
 * Registers two factories with the context's services: one builds the launcher, the other the
 * wrapper whose handlers receive incoming messages. Both share a LaunchLink, through which the
 * wrapper reaches the current launcher without owning it, so either object may be created or
 * destroyed first. The launcher gets its view of the application as callbacks that query the
 * context when they are called.
 */
#include "install/LaunchServices.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/ApplicationContext.h"
#include "app/ports/AsyncProductInstallManagerPort.h"
#include "app/DesktopAppShortcut.h"
#include "app/ports/ProductInstallManagerPort.h"
#include "app/workflow/WorkflowManager.h"
#include "install/ProductInstallLink.h"
#include "install/VeviraWrapperHelper.h"

namespace zzinstall {

namespace {

// The launcher that incoming messages reach (see the header).
struct LaunchLink {
  // Guards the pointer and is also held while the launcher is being called through it.
  std::mutex mutex;
  ZORManager* launcher = nullptr;
};

// A launcher that enters itself in the link once its base is built and withdraws before its base
// is torn down.
class LinkedZORManager : public ZORManager {
 public:
  LinkedZORManager(ZORManagerInputs inputs, std::shared_ptr<LaunchLink> link)
      : ZORManager(std::move(inputs)), link_(std::move(link)) {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->launcher = this;
  }
  ~LinkedZORManager() override {
    std::lock_guard<std::mutex> lock(link_->mutex);
    // A newer launcher may already have taken the slot; if B is created before A is destroyed, A
    // must leave B's entry alone.
    if (link_->launcher == this) link_->launcher = nullptr;
  }

 private:
  std::shared_ptr<LaunchLink> link_;
};

}  // namespace

// The callbacks keep a raw pointer, so the context must outlive them. Looking up the workflow
// manager, helper and mediator on each call lets them be absent: state reads as 0, actions do
// nothing, and the other queries answer false or an empty string.
ZORManagerInputs ContextZORManagerInputs(zzapp::ApplicationContext& context,
                                         std::function<std::string(int kind)> persistedWorkflowId) {
  ZORManagerInputs in;
  zzapp::ApplicationContext* c = &context;
  in.state = [c] {
    zzapp::WorkflowManager* m = c->workflowManager();
    return m ? m->state() : 0;
  };
  in.setState = [c](int32_t state) {
    if (zzapp::WorkflowManager* m = c->workflowManager()) m->setState(state);
  };
  in.sendWorkflowStatus = [c] {
    if (zzapp::WorkflowManager* m = c->workflowManager()) m->sendWorkflowStatus();
  };
  // The flag that has the termination load the launch agent.
  in.setDesktopAppLaunched = [c] {
    if (zzapp::WorkflowManager* m = c->workflowManager()) m->setRelaunchForUnmountRequested(true);
  };
  in.isInAppInstaller = [c] { return c->config().isInAppInstaller(); };
  in.isUpdate = [c] { return c->isUpdate(); };
  in.isDesktopAppProduct = [c] { return c->config().isDesktopAppProduct(); };
  in.workflowId = [c] { return c->workflowId(); };
  in.installerWorkflowId = [c] { return c->zovInstallerWorkflowId(); };
  in.persistedWorkflowId = std::move(persistedWorkflowId);
  in.deepLinkParams = [c] { return c->config().getDeepLinkParams(); };
  in.createProductXml = [c](const std::string& path, bool addProdCode) {
    return c->config().createProductXml(path, true, addProdCode);
  };
  in.sendReinitMessage = [c](const std::string& name) {
    zzapp::InstallHelperInterface* helper = c->installHelper();
    return helper && helper->sendReinitMessage(name);
  };
  in.windowDimensionsArgument = [c] {
    zzui::ViewMediatorBase* mediator = c->viewMediator();
    return mediator ? mediator->getWindowDimensionsArgument() : std::string();
  };
  in.launch = [](const std::vector<std::string>& argv) {
    // Protects the argv[0] access and the begin() + 1 range below. For {"/A.app", "--x"} the path
    // is "/A.app" and the arguments are {"--x"}.
    if (argv.empty()) return false;
    return zzapp::DesktopAppShortcut::launchDesktopApplication(
        argv[0], nullptr, nullptr, std::vector<std::string>(argv.begin() + 1, argv.end()));
  };
  return in;
}

void installLaunchServices(zzapp::ContextServices& services,
                           std::function<std::string(int kind)> persistedWorkflowId) {
  auto link = std::make_shared<LaunchLink>();
  // The link and the callback are captured by value, so the factory remains usable after
  // installLaunchServices returns.
  services.zorManager = [link, persistedWorkflowId](zzapp::ApplicationContext& context) {
    return std::make_unique<LinkedZORManager>(ContextZORManagerInputs(context, persistedWorkflowId),
                                              link);
  };
  services.veviraWrapperHelper = [link](zzapp::ApplicationContext& context) {
    VeviraMessageHandlers handlers;
    handlers.appsUILoaded = [link] {
      // Holding the lock through the call makes a launcher's destructor wait until onAppsUILoaded
      // returns. That method must therefore not create or destroy a linked launcher on the same
      // thread. With no launcher registered the message is dropped.
      std::lock_guard<std::mutex> lock(link->mutex);
      if (link->launcher) link->launcher->onAppsUILoaded();
    };
    // The product install managers go before the wrapper at teardown: the
    // link hands a message over only while they are alive.
    const zzapp::ApplicationContext* owner = &context;
    handlers.appsBLMessage = [owner](int kind, const std::string& data) {
      ProductInstallLink::instance().withProductInstall(
          owner, [&](zzapp::ProductInstallManager& m) { m.processAppsBLMsg(kind, data); });
    };
    handlers.productDeploymentEvent = [owner](const std::string& data) {
      ProductInstallLink::instance().withAsyncProductInstall(
          owner, [&](zzapp::AsyncProductInstallManager& m) { m.handleProductDeploymentEvent(data); });
    };
    return std::make_unique<VeviraWrapperHelper>(std::move(handlers));
  };
}

}  // namespace zzinstall
