#pragma once
// ProgramRunner: how the installer's platform helpers start outside programs
// (always from an argument vector, never through a shell). A root process
// starts them as the console user. Tests give a recording runner.

#include <cstdint>
#include <string>
#include <vector>

namespace zzapp {

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs argv (argv[0] is the program path) for the user (a user launch:
  // standard streams on /dev/null) and waits for it; false when it could not
  // be started or waited for, else its exit status in *exitStatus.
  virtual bool runAndWait(const std::vector<std::string>& argv, int64_t* exitStatus) = 0;
  // Starts argv detached, not waited for; a program name without "/" is looked
  // up in PATH. True once it runs.
  virtual bool startDetached(const std::vector<std::string>& argv) = 0;
};

// The real runner over ProcessUtils.
class SystemProgramRunner : public ProgramRunner {
 public:
  bool runAndWait(const std::vector<std::string>& argv, int64_t* exitStatus) override;
  bool startDetached(const std::vector<std::string>& argv) override;
};

}  // namespace zzapp
