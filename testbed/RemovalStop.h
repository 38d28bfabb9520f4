#pragma once
// For tests of a folder's removal stopped half done by a signal. In a forked
// child that has the run-leftover signal handlers installed, the process
// raises SIGTERM itself, as a stop from outside would come, as soon as a
// removal through zzplatform::RemoveTree or RemoveTreeAt has taken anything
// out of the folder (its own folders included). The folder must then be gone
// once the child has ended, as far as the signal's cleanup is concerned.

#include <string>

namespace zztestbed {

// Counts what `folder` holds now and arms the stop for every later removal of
// this process. For a forked child only: it never disarms.
void StopBySigtermOnceRemovalTakesFrom(const std::string& folder);

}  // namespace zztestbed
