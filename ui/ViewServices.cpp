#include "ui/ViewServices.h"

#include <memory>

#include "app/ApplicationContext.h"
#include "ui/ViewMediatorSilent.h"

namespace zzui {

void installViewServices(zzapp::ContextServices& services) {
  services.silentViewMediator = [](zzapp::ApplicationContext& context) {
    return std::unique_ptr<ViewMediatorBase>(new ViewMediatorSilent(context.workflowManager()));
  };
}

}  // namespace zzui
