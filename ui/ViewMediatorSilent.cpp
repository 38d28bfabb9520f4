/*
 * Relays view commands from an elevated child to the parent's mediator and runs incoming page
 * messages through the dispatcher.
 */
#include "ui/ViewMediatorSilent.h"

#include <utility>

#include "app/ports/MessageGatewayPort.h"
#include "app/ports/WorkflowContextPort.h"
#include "app/workflow/WorkflowManager.h"

namespace zzui {

ViewMediatorSilent::ViewMediatorSilent(zzapp::WorkflowManager* manager, PageOpeners openers)
    : manager_(manager), dispatcher_(*this, manager, std::move(openers)) {}

void ViewMediatorSilent::sendToView(const std::string& command, const std::string& data) {
  if (!manager_) return;
  zzapp::WorkflowContext& context = manager_->context();
  // Only a child has a parent to relay to; the final false marks a view command, as opposed to a
  // page message.
  if (!context.isChild()) return;
  context.messageGateway().sendToOtherViewMediator(command, data, false);
}

void ViewMediatorSilent::onMessageFromView(const std::string& message, const std::string& data) {
  dispatcher_.processMessage(message, data);
}

}  // namespace zzui
