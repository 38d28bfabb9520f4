#pragma once
// What the installer's two analytics facades are given: where their inputs
// come from, the logger for the framework, the machine facts they report, and
// their waits. The defaults are the installer's own; tests replace them.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "analytics/AnalyticsInputs.h"
#include "core/Logger.h"
#include "core/OSVersion.h"

namespace zzanalytics {

struct AnalyticsFacadeOptions {
  AnalyticsInputSource inputs = ContextAnalyticsInputs;
  // Null: the application context's logger (or none).
  zevozo::Logger* logger = nullptr;
  // The running system's version; false when unknown.
  std::function<bool(zevozo::OSVersion&)> osVersion;
  // The OS bitness; false when unknown.
  std::function<bool(int&)> osBitness;
  // The processor's facts (entry "name"); false when unknown. Read on a thread
  // of the ingest facade.
  std::function<bool(std::map<std::string, std::string>&)> processorInfo;
  // The persisted workflow id of a kind (getZovWorkflowID).
  std::function<std::string(int kind)> workflowId;
  // How long the facade's shutdown waits for queued events (20 s).
  std::chrono::seconds flushLimit{20};
  // Seconds since the epoch (for screen times).
  std::function<int64_t()> now;
  // The managers' wait before a repeated post; unset keeps theirs (1 s).
  std::function<void(std::chrono::milliseconds)> repeatSleeper;

  // The installer's defaults for every member left empty.
  AnalyticsFacadeOptions withDefaults() const;
};

}  // namespace zzanalytics
