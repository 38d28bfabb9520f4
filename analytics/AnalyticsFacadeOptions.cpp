/*
 * Completes a set of facade options on a copy, leaving the caller's set as it was and keeping each
 * member that is already given. The repeat sleeper is not filled in, so an unset one stays unset.
 */
#include "analytics/AnalyticsFacadeOptions.h"

#include <ctime>
#include <thread>

#include "analytics/ZovWorkflowId.h"
#include "app/ApplicationContext.h"
#include "core/HardwareUtils.h"
#include "core/OSFacts.h"

namespace zzanalytics {

AnalyticsFacadeOptions AnalyticsFacadeOptions::withDefaults() const {
  AnalyticsFacadeOptions o = *this;
  if (!o.inputs) o.inputs = ContextAnalyticsInputs;
  // Without an application context the logger stays null, which AnalyticsLog accepts by writing
  // nothing.
  if (!o.logger && zzapp::ApplicationContext::hasInstance()) {
    o.logger = zzapp::ApplicationContext::getInstance()->logger();
  }
  if (!o.osVersion) o.osVersion = [](zevozo::OSVersion& v) { return zevozo::GetCurrentOSVersion(v); };
  if (!o.osBitness) o.osBitness = [](int& b) { return zevozo::GetOSBitness(b); };
  if (!o.processorInfo) {
    o.processorInfo = [](std::map<std::string, std::string>& info) {
      return zevozo::HardwareUtils::FetchProcessorInfo(info);
    };
  }
  if (!o.workflowId) o.workflowId = [](int kind) { return AnalyticsFramework::getZovWorkflowID(kind); };
  if (!o.now) o.now = [] { return static_cast<int64_t>(time(nullptr)); };
  return o;
}

}  // namespace zzanalytics
