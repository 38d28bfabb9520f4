#pragma once
// The Install program's view services: installViewServices puts the view
// mediator factories of this library into the program's ContextServices.
// The silent mediator (ViewMediatorSilent) serves the elevated child and the
// silent and stub runs; it drives the context's own workflow.

#include "app/ContextServices.h"

namespace zzui {

void installViewServices(zzapp::ContextServices& services);

}  // namespace zzui
