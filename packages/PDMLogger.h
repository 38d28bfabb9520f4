#pragma once
// PDMLogger: the process-wide logger of the package download manager. Every log
// line of the subsystem goes through it; with no logger set nothing is logged.
// Set it before the first handle starts.

#include <atomic>
#include <string>

#include "core/Logger.h"

namespace zzpackages {

class PDMLogger {
 public:
  static PDMLogger& getInstance();
  // Not owned. `component` names the client.
  void setLogger(zevozo::Logger* logger, const std::string& component);
  zevozo::Logger* getLogger() const { return logger_.load(); }

 private:
  PDMLogger() = default;
  std::atomic<zevozo::Logger*> logger_{nullptr};
  std::string component_;
};

// One line through PDMLogger (dropped without a logger). Trace, debug and info
// lines carry no tag; warnings and errors carry `tag`.
void PDMLog(int level, const char* tag, const char* format, ...) ZZ_PRINTF(3, 4);

}  // namespace zzpackages
