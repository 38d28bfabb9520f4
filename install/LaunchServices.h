#pragma once
// The Install program's messaging-library wrapper and desktop-service /
// desktop-application launcher: installLaunchServices puts their factories
// into the program's ContextServices. The wrapper's incoming messages reach
// the context's launcher through a link that the launcher clears when it
// goes, so a message arriving during the teardown finds nobody rather than a
// freed object.

#include <functional>
#include <string>

#include "app/ContextServices.h"
#include "install/ZORManager.h"

namespace zzapp {
class ApplicationContext;
}

namespace zzinstall {

// persistedWorkflowId: the persisted workflow id of a kind (0 or 1).
void installLaunchServices(zzapp::ContextServices& services,
                           std::function<std::string(int kind)> persistedWorkflowId);

// What the launcher reads from the context, asked when it needs it. Programs
// start through DesktopAppShortcut's rule (never as root).
ZORManagerInputs ContextZORManagerInputs(zzapp::ApplicationContext& context,
                                         std::function<std::string(int kind)> persistedWorkflowId);

}  // namespace zzinstall
