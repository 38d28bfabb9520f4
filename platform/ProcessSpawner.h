#pragma once
// Starts programs from an argument vector: never through a shell, never with a
// PATH search. Beyond what posix_spawn offers it can
//   - detach a program: it is started through a short-lived intermediate process
//     that this call reaps before it returns, so the program is never a child of
//     this process and never lingers as its zombie (the system reaps it), and it
//     runs in a session of its own;
//   - start a program as another user from a root process: the new process drops
//     root completely before the program is executed (supplementary groups from
//     the group database, then real, effective and saved group and user ids) and
//     is refused to run when root could still be regained. HOME, USER and LOGNAME
//     come from the user's password entry; the rest of the environment is
//     inherited.
// A program started for the desktop user (forUser, and every detached or runAs
// start) is cut off from this process's terminal and descriptors: it runs in a
// session of its own, its standard input, output and error are /dev/null, and
// no other descriptor is passed on. A root installer is often run from an
// administrator's root shell; a user's program holding that terminal could
// read what is typed next or push input into it (TIOCSTI).
// Either way the call only returns once the program runs (or failed to start),
// and a failure is reported with the stage and errno where it happened.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ConsoleUser.h"

namespace zzplatform {

struct SpawnRequest {
  std::string path;               // the program file (absolute, or relative to the working folder)
  std::vector<std::string> argv;  // its argument vector; argv[0] is the name it sees for itself
  bool detach = false;            // see above; false: the caller must WaitForProgram
  bool stdoutToNull = false;      // standard output goes to /dev/null instead of ours
  bool forUser = false;           // started for the desktop user: see above
  const UserInfo* runAs = nullptr;  // root process only: run the program as this user
  std::string workingFolder;      // the folder it starts in; empty: this process's
};

enum SpawnStatus {
  kSpawnOk = 0,
  kSpawnBadRequest = 1,        // empty path or argument vector, or an empty user name
  kSpawnNoProcess = 2,         // the system could not create a process
  kSpawnExecFailed = 3,        // the program could not be executed
  kSpawnUserSwitchFailed = 4,  // the switch to runAs failed; the program was not executed
};

struct SpawnResult {
  pid_t pid = -1;  // the program's process id when started
  int error = 0;   // errno of the failed step
};

int SpawnProgram(const SpawnRequest& request, SpawnResult* result);

// Whether SpawnProgram cuts the program off from this process's terminal and
// descriptors (see above).
bool IsUserLaunch(const SpawnRequest& request);

// Waits for a child started without detach. *terminationStatus: the exit code
// when it exited, else the number of the signal that ended it. False (with
// errno in *error) when the child cannot be waited for.
bool WaitForProgram(pid_t pid, int* terminationStatus, int* error = nullptr);

}  // namespace zzplatform
