/*
 * Connects the mediator's two sign-in hooks to one shared, lazily built page host.
 */
#include "ui/WindowedSignIn.h"

#include "ui/ViewMediatorUI.h"

namespace zzui {

void WindowedSignIn::install(ViewMediatorUIOptions& options, zzapp::WorkflowManager& manager) {
  auto signIn = std::make_shared<WindowedSignIn>(manager);
  options.showSignInScreen = [signIn](ViewMediatorUI& mediator) {
    signIn->host(mediator).showSignInScreen();
  };
  options.prepareSignInView = [signIn](ViewMediatorUI& mediator, HtmlViewInitData& record,
                                       const char*) { signIn->host(mediator).attachDovView(record); };
}

// Only the first call's mediator counts; later calls get the same host whatever they pass.
SignInPageHost& WindowedSignIn::host(ViewMediatorUI& mediator) {
  // Covers creation only: the hooks use the returned host after the lock is released.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!host_) {
    // The shell comes first because the host is constructed over it.
    shell_ = std::make_unique<MediatorSignInShell>(mediator);
    host_ = std::make_unique<SignInPageHost>(manager_, *shell_);
  }
  return *host_;
}

}  // namespace zzui
