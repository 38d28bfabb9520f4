#pragma once
// WorkflowErrorSink: where workflow helpers record an error. WorkflowManager
// implements it (error details, then the error itself, which picks the dialog or,
// in silent runs, the printed line and the exit code). Calls come from the
// workflow thread.

#include <string>

namespace zzapp {

class WorkflowErrorSink {
 public:
  virtual ~WorkflowErrorSink() = default;
  // Replaces the error details of the status record (cut to 99 bytes there).
  virtual void setErrorDetails(const std::string& text) = 0;
  // Records the error code and whether the user may retry the failed step.
  virtual void handleError(int code, bool retryable) = 0;
};

}  // namespace zzapp
