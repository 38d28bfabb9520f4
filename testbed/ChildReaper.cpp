/*
 * Reaps this process's children by reading the kernel's child lists and waiting for each pid
 * found, sparing the scripted-server launcher.
 */
#include "testbed/ChildReaper.h"

#include <errno.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "testbed/ScriptedServerLauncher.h"

namespace zztestbed {

std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t pid = 0;
    while (in >> pid) children.push_back(pid);
  }
  return children;
}

void ReapChildrenExceptServerLauncher() {
  const pid_t launcher = ScriptedServerLauncher::Shared().launcherPid();
  for (;;) {
    // The list is read afresh each round because orphans of a child just waited for may have been
    // handed to this process meanwhile; only a round that finds nothing but the launcher ends the
    // loop.
    std::vector<pid_t> children = ChildrenOfThisProcess();
    children.erase(std::remove(children.begin(), children.end(), launcher), children.end());
    if (children.empty()) return;
    // One that another thread reaped first answers ECHILD, which ends its wait too.
    for (pid_t pid : children)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
}

}  // namespace zztestbed
