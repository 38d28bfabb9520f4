#pragma once
// WindowedSignIn: the sign-in page host of the windowed view mediator. The
// mediator hands the sign-in to the host through two hooks of its options
// (showing the sign-in screen; completing the sign-in view's record before the
// view is made); install sets both to one host over that same mediator (the
// host reaches the mediator's flags and texts through the workflow's context,
// so it must be the context's mediator) and a MediatorSignInShell. The host
// is made on the first hook call, from whichever thread; the hooks keep it
// alive, so it lives as long as the mediator that holds them, and the
// mediator's views (whose load callbacks point at the host) go first.

#include <memory>
#include <mutex>

#include "ui/MediatorSignInShell.h"
#include "ui/SignInPageHost.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzui {

class ViewMediatorUI;
struct ViewMediatorUIOptions;

class WindowedSignIn {
 public:
  explicit WindowedSignIn(zzapp::WorkflowManager& manager) : manager_(manager) {}
  WindowedSignIn(const WindowedSignIn&) = delete;
  WindowedSignIn& operator=(const WindowedSignIn&) = delete;

  // Sets the options' showSignInScreen and prepareSignInView. The manager
  // must outlive the mediator made with these options.
  static void install(ViewMediatorUIOptions& options, zzapp::WorkflowManager& manager);

  // The host over `mediator`, made on first use.
  SignInPageHost& host(ViewMediatorUI& mediator);

 private:
  zzapp::WorkflowManager& manager_;
  std::mutex mutex_;
  std::unique_ptr<MediatorSignInShell> shell_;
  std::unique_ptr<SignInPageHost> host_;
};

}  // namespace zzui
