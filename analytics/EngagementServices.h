#pragma once
// Puts the main screen's onboarding carousel and survey and the log-collector
// workflow in place of the inert stand-ins: the Install program calls it once
// at start, before the application context is made.

#include "analytics/ContentService.h"
#include "analytics/LogCollectorWorkflow.h"
#include "app/ContextServices.h"

namespace zzapp {
class ApplicationContext;
}

namespace zzanalytics {

void installEngagementServices(zzapp::ContextServices& services);

// What the carousel, the survey and the log collector read from the context,
// asked afresh when each request starts.
ContentServiceDeps ContextContentServiceDeps(zzapp::ApplicationContext& context);
LogCollectorDeps ContextLogCollectorDeps(zzapp::ApplicationContext& context);

}  // namespace zzanalytics
