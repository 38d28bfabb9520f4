#pragma once
// Runs an outside tool with an argument vector (posix_spawn, never a shell) and
// captures what it prints and how it ended. Tool paths are settings:
// ToolPath("gio", default) reads ZADARIZIZO_TOOL_GIO first.

#include <string>
#include <vector>

namespace zzplatform {

struct ToolResult {
  int exitStatus = -1;   // exit code when the tool exited normally
  int termSignal = 0;    // the signal that ended it, 0 when it exited
  bool timedOut = false; // killed after the time-out
  std::string output;    // what it wrote to standard output
  std::string errors;    // what it wrote to standard error
};

enum ToolRunStatus {
  kToolRunOk = 0,          // the tool ran and ended (see ToolResult for how)
  kToolRunBadArguments = 1,
  kToolRunSpawnFailed = 2, // no such program, not executable, ...
  kToolRunIoFailed = 3,
};

// argv[0] is the program path. timeoutMs < 0 waits for ever; on time-out the tool
// is killed (SIGKILL) and reaped. env: full environment for the tool, or null
// to inherit. stdinText is written to its standard input when non-null.
int RunTool(const std::vector<std::string>& argv, ToolResult* result, int timeoutMs = -1,
            const std::vector<std::string>* env = nullptr, const std::string* stdinText = nullptr);

// ZADARIZIZO_TOOL_<NAME in upper case, non-alphanumerics as '_'> or the fallback.
std::string ToolPath(const std::string& name, const std::string& fallback);

}  // namespace zzplatform
