#pragma once
// Reaping what a test took in. A test that makes itself a subreaper (so that
// detached programs come back to it instead of the system) must reap them
// before it ends; but a blocking waitpid(-1) until no child is left also waits
// for the scripted-server launcher (ScriptedServerLauncher.h), a child that
// serves the whole test process and ends only with it, and so never returns
// once an earlier test of the process has started a scripted server.

#include <sys/types.h>

#include <vector>

namespace zztestbed {

// The children of this process, zombies included, as the kernel lists them
// for each of its threads (a detached program that was taken in is listed
// under the thread it was handed to).
std::vector<pid_t> ChildrenOfThisProcess();

// Waits for and reaps every child of this process but the scripted-server
// launcher, until none is left, including those taken in while it waits.
void ReapChildrenExceptServerLauncher();

}  // namespace zztestbed
