#pragma once
// What the application context and the process entry need of the workflow
// state machine: start it, wait for its thread, stop it and read how it ended.
// The state machine (WorkflowManager) implements it; the context owns it
// through ContextWorkflow.h.

#include <cstdint>
#include <string>

namespace zzapp {

class Workflow {
 public:
  virtual ~Workflow() = default;
  // Starts the workflow thread once; a second call changes nothing. False when
  // the thread cannot be started.
  virtual bool startWorkflow() = 0;
  // Blocks until the workflow thread has ended (returns at once when it never ran).
  virtual void waitForWorkflowThread() = 0;
  // Asks the workflow thread to end and joins it (and the threads it owns).
  virtual void stopWorkflow() = 0;
  // The workflow's error code: 0 success, 215 the user quit, otherwise the
  // code of the failure (the exit code of a silent run).
  virtual int errorCode() const = 0;
  // Offline layouts: reads the layout's application information file into the
  // workflow's application record, during pre-initialisation (before the
  // workflow starts). False when the path is empty or the file unreadable;
  // the caller does not use the result. The default has no record to fill.
  virtual bool initializeApplicationXML(const std::string& /*path*/) { return false; }
  // Hands the user's answer to a dialog (a WorkflowUIAction) to the workflow
  // thread; any thread. A workflow without a loop has nobody to hand it to.
  virtual void setCurrentUIAction(int32_t /*action*/) {}
  // The other installer process's status and progress records (Base64), as
  // the message gateway receives them; false when not applied.
  virtual bool receiveWorkflowStatus(const std::string& /*base64Text*/) { return false; }
  virtual bool receiveProgress(const std::string& /*base64Text*/) { return false; }
  // The error code text of the status record: what a log collection is about.
  virtual std::string logCollectionErrorCode() { return ""; }
};

}  // namespace zzapp
