#pragma once
// OtherInstallerHandler: coordination with another running installer. The
// destructor stops whatever still runs.

namespace zzapp {

enum OtherInstallerRole {
  kOtherInstallerLockHolder = 0,
  kOtherInstallerNewcomer = 1,
  kOtherInstallerNotStarted = 2,
};

class OtherInstallerHandler {
 public:
  virtual ~OtherInstallerHandler() = default;
  // Called at most once per run; always true.
  virtual bool start(int role) = 0;
  // Lock holder only: sends the <activeMsg>.
  virtual void sendActiveMessage() = 0;
};

}  // namespace zzapp
