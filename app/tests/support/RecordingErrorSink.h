#pragma once
// An error sink that records what was raised, in order.

#include <string>
#include <vector>

#include "app/ports/WorkflowErrorSinkPort.h"

namespace zzapp::testing {

// Records every call as "details:<text>" or "error:<code>:<retryable>".
class RecordingErrorSink : public WorkflowErrorSink {
 public:
  void setErrorDetails(const std::string& text) override { calls.push_back("details:" + text); }
  void handleError(int code, bool retryable) override {
    calls.push_back("error:" + std::to_string(code) + ":" + (retryable ? "true" : "false"));
  }
  std::vector<std::string> calls;
};

}  // namespace zzapp::testing
