/*
 * Registers factories for the framework-backed facades; each holds its own copy of the options, so
 * the caller's may go away after the call.
 */
#include "analytics/AnalyticsServices.h"

#include "analytics/FrameworkIngestWrapper.h"
#include "analytics/FrameworkZozovWrapper.h"

namespace zzanalytics {

void installAnalyticsServices(const AnalyticsFacadeOptions& options) {
  zzapp::ZozovWrapper::setFactory(
      [options] { return std::make_unique<FrameworkZozovWrapper>(options); });
  zzapp::IngestWrapper::setFactory(
      [options] { return std::make_unique<FrameworkIngestWrapper>(options); });
}

}  // namespace zzanalytics
