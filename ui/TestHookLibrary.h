#pragma once
// The optional test hook library that the windowed mediator may load to watch
// its web views. Loading a library runs its code in the installer, so it is
// loaded only in a test run, and only from a file nobody else could have put
// or changed there.

#include <sys/types.h>

#include <string>

namespace zzui {

// True only when testRun is set and `path` is a regular file (not a link)
// owned by root or by `user`, writable by neither its group nor others, in a
// folder that is owned by root or `user` and writable by neither either.
bool IsTestHookLibraryTrusted(const std::string& path, bool testRun, uid_t user);

}  // namespace zzui
