#pragma once
// Puts the analytics facades over the framework in place of the inert
// stand-ins: the Install program calls it once at start, before the
// application context makes either facade.

#include "analytics/AnalyticsFacadeOptions.h"

namespace zzanalytics {

void installAnalyticsServices(const AnalyticsFacadeOptions& options = {});

}  // namespace zzanalytics
