#pragma once
// HelperToolCommunicator: the privileged helper tool (elevated launch of the
// child, blessing, re-blessing through the installed installer utility).

namespace zzapp {

class MessageGateway;

// reBlessHelperToolUsingZOV results
enum ReBlessResult { kReBlessNotSupported = 2, kReBlessDone = 4 };

class HelperToolCommunicator {
 public:
  virtual ~HelperToolCommunicator() = default;
  // Starts the elevated child installer for this gateway; true once started.
  virtual bool launchElevatedChild(MessageGateway& gateway) = 0;
  // Authorisation, then installing or updating the helper tool.
  virtual bool blessHelperTool() = 0;
  // ReBlessResult; only kReBlessDone counts as success.
  virtual int reBlessHelperToolUsingZOV() = 0;
};

}  // namespace zzapp
