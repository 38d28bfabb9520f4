#pragma once
// ViewMediatorSilent: the view mediator of a process without a window: the
// elevated child, and a parent run in silent or stub mode.
//
// In the child it is the relay that lets the workflow running there drive the
// parent's pages: every view command built there travels unchanged to the
// parent (MessageGateway::sendToOtherViewMediator, as a view command), whose
// mediator delivers it; every page message the parent passes down is run here
// by the shared dispatcher. In any other process view commands are dropped
// without a log line: nobody is there to see them, and the silent workflow
// does not wait for page answers.
//
// Every other operation keeps the base behaviour: no window to show, hide or
// quit, no texts ("" for every key), no web views for proxy credentials.
//
// Threads: sendToView runs on the thread that builds the command (the pipe
// write is the gateway's business), onMessageFromView on the gateway's reader
// thread. The workflow manager must outlive the mediator.

#include <string>

#include "ui/PageMessageDispatcher.h"
#include "ui/PageOpeners.h"
#include "ui/api/ViewMediatorBase.h"

namespace zzapp {
class WorkflowManager;
}

namespace zzui {

class ViewMediatorSilent : public ViewMediatorBase {
 public:
  // manager null: commands and messages are dropped.
  explicit ViewMediatorSilent(zzapp::WorkflowManager* manager,
                              PageOpeners openers = PageOpeners::system());

  void sendToView(const std::string& command, const std::string& data) override;
  void onMessageFromView(const std::string& message, const std::string& data) override;

 private:
  zzapp::WorkflowManager* manager_;
  PageMessageDispatcher dispatcher_;
};

}  // namespace zzui
