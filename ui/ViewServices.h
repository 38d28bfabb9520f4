#pragma once
// The Install program's view services: installViewServices puts the view
// mediator factories of this library into the program's ContextServices.
// The silent mediator (ViewMediatorSilent) serves the elevated child and the
// silent and stub runs; it drives the context's own workflow. The windowed
// mediator (ViewMediatorUI) serves the windowed parent: its factory opens the
// display, loads the page translations of the bundle and has the workflow's
// end take the window out of the task bar; runApplication (WindowedRun.h)
// then runs its window.

#include "app/ContextServices.h"

namespace zzui {

void installViewServices(zzapp::ContextServices& services);

}  // namespace zzui
