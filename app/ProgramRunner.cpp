#include "app/ProgramRunner.h"

#include <unistd.h>

#include "core/ProcessUtils.h"

namespace zzapp {

bool SystemProgramRunner::runAndWait(const std::vector<std::string>& argv, int64_t* exitStatus) {
  if (argv.empty()) return false;
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (geteuid() == 0) {
    return zevozo::ProcessUtils::LaunchProcessDeElevated(argv[0], args, nullptr, true, exitStatus,
                                                         false, nullptr);
  }
  // Started for the user: the installer's own output is not theirs to write to.
  return zevozo::ProcessUtils::LaunchUserProcess(argv[0], args, nullptr, true, exitStatus, nullptr);
}

bool SystemProgramRunner::startDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  return zevozo::ProcessUtils::LaunchDetached(argv[0], argv, geteuid() == 0);
}

}  // namespace zzapp
