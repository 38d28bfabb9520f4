#pragma once
// The optional test hook library that the windowed mediator may load to watch
// its web views. Loading a library runs its code in the installer, so it is
// loaded only in a test run, and only from a file nobody else could have put
// or changed there. A run is a test run when its product code makes it the
// test workflow, or when its command line asks with the option "test": the
// test workflow runs every state in one process as root, so a windowed run
// with an elevated child can only be watched when asked this way.

#include <sys/types.h>

#include <string>

#include "core/CommandLineParser.h"

namespace zzui {

bool IsTestHookRequested(bool testWorkflow, const zevozo::CommandLineParser& commandLine);

// True only when testRun is set and `path` is a regular file (not a link)
// owned by root or by `user`, writable by neither its group nor others, in a
// folder that is owned by root or `user` and writable by neither either.
bool IsTestHookLibraryTrusted(const std::string& path, bool testRun, uid_t user);

}  // namespace zzui
