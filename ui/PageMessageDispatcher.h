#pragma once
// PageMessageDispatcher: what a page's message does in the installer. Every
// view mediator hands the page messages it does not handle itself to
// processMessage, which turns them into workflow UI actions and state
// changes, analytics events, opened pages and calls into the survey,
// onboarding and desktop-application components.
//
// Names are compared exactly (case counts); a name without a row is ignored
// without a log line. Data is a JSON object text for some messages, read
// with comments allowed: a member that is absent reads as "", the boolean
// true as "true". Data that is not a JSON object makes
// "proxyAlertLoginButtonClicked", "helpMenuItemClicked" and "delayToastAction"
// do nothing, and "quitConfirmationYesClicked" go on with no feedback and no
// consent to log collection.
//
// Opening things for the user ("openurl", "openFileURL", "openTaskManager",
// "editLocationClicked") happens only in the user's own process, never in the
// elevated child: there they are logged and dropped. "openurl" opens only
// http and https pages; "openFileURL" only existing files inside the
// installer's own folders (PageOpeners::ownFolders), after following links.
//
// Threads: processMessage runs on whatever thread delivers the message (the
// main thread in the windowed parent, the gateway's reader in the child).
// What it writes in the workflow goes through the manager's thread-safe
// operations; the survey, onboarding and analytics calls run on that thread.
// The view and the manager must outlive the dispatcher. Log component
// "ViewMediatorBase"; proxy user names and passwords never reach the log.

#include <string>

#include "app/ServiceTypes.h"
#include "ui/PageOpeners.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzui {

class ViewMediatorBase;

class PageMessageDispatcher {
 public:
  // manager null: every message is dropped (there is no workflow to drive).
  PageMessageDispatcher(ViewMediatorBase& view, zzapp::WorkflowManager* manager,
                        PageOpeners openers);

  void processMessage(const std::string& name, const std::string& data);

  // Reads the data of "quitConfirmationYesClicked": feedback := its member
  // "feedback" (itself a JSON text {feedbackOption} when the page offered
  // options). Returns the user's consent to log collection, which needs log
  // collection switched on. With consent the workflow's log-collection error
  // code becomes "716" for the option "TakingTooLong", "715" for any other,
  // or params["event.error_code"] without feedback (then params carries it
  // too); the consent event is sent. Data that does not parse: false, nothing
  // changed.
  bool parseQuitFeedback(const std::string& data, std::string& feedback, zzapp::ParamMap& params);

 private:
  void openUrl(const std::string& url);
  void openFile(const std::string& path);
  bool inUserProcess(const std::string& name) const;
  std::string screenSubcategory() const;

  ViewMediatorBase& view_;
  zzapp::WorkflowManager* manager_;
  PageOpeners openers_;
};

}  // namespace zzui
