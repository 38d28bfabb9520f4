#pragma once
// Starts scripted servers (testbed/http/scripted_server.py) as forks of one
// warmed python3 (testbed/http/server_launcher.py) that lives as long as this
// object: a fresh interpreter per server spent most of a server's CPU time on
// its own start, and a test run starts well over a thousand servers.
//
// A server started here stays a process of its own: it is ended by stop(),
// and when the launcher goes (this object, or the process that owns it) its
// servers go too. Every call is thread-safe; a launcher that died is started
// again on the next start().
#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/FdGuard.h"

namespace zztestbed {

class ScriptedServerLauncher {
 public:
  ScriptedServerLauncher();
  ~ScriptedServerLauncher();
  ScriptedServerLauncher(const ScriptedServerLauncher&) = delete;
  ScriptedServerLauncher& operator=(const ScriptedServerLauncher&) = delete;

  // The launcher of this process (a process forked from it gets its own).
  static ScriptedServerLauncher& Shared();

  // Starts scripted_server.py with these arguments in the current working
  // folder. False with a message in *error when it cannot.
  bool start(const std::vector<std::string>& args, pid_t* pid, std::string* error);
  // Whether the server still runs; one that has exited is reaped and its pid
  // is no longer the caller's to use.
  bool running(pid_t pid);
  // Ends the server (SIGTERM) and waits until it is gone.
  void stop(pid_t pid);

  // The launcher's own process id; -1 while none runs (for tests).
  pid_t launcherPid();

 private:
  bool ensureRunningLocked(std::string* error);
  void shutDownLocked();
  // One request line, one answer line; false when the launcher is gone.
  bool askLocked(const std::string& request, std::string* answer);

  std::mutex lock_;
  pid_t owner_ = -1;     // the process this launcher belongs to
  pid_t launcher_ = -1;
  zzplatform::FdGuard socket_;
  std::string pending_;  // bytes read past the last answer line
  // The servers of the running launcher, which only it reaps: a pid outside
  // this set is never signalled (it may have been reaped and reused).
  std::set<pid_t> started_;
};

}  // namespace zztestbed
