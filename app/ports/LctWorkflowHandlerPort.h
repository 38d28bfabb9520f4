#pragma once
// LctWorkflowHandler: the log-collector workflow. The analytics subsystem
// implements it; InertServices.h has the stand-in.

#include <string>

namespace zzapp {

class LctWorkflowHandler {
 public:
  // Ends a log collection that has not finished and joins its threads.
  virtual ~LctWorkflowHandler() = default;
  virtual void startLctWorkflow(const std::string& errorCodeText) = 0;
};

}  // namespace zzapp
