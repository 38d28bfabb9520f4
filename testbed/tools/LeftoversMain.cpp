// zz-leftovers: what a run inside a private root left behind once it has
// ended (testbed/RootLeftovers.h): its semaphore sets, FIFOs, sockets nothing
// listens on, processes, folders in <root>/tmp.
//
//   zz-leftovers [--since EPOCH_SECONDS] [--remove-sets] ROOT
//
// --since: only the semaphore sets made or changed since then count (the run's
// start; a key holds only 24 bits of a path, and a set of someone else's made
// earlier may share one).
// --remove-sets first removes the run's sets that no live process worked on
// last: a process killed while it used one (an installer stopped by a signal,
// a crash) leaves its set, and nothing else ever will. A set of someone
// else's whose key merely matches a file of the root is never one of them.
// Prints the counts with one line per item. Exit status 0 when nothing is
// left, 1 when something is, 2 for a usage error.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testbed/RootLeftovers.h"
#include "testbed/SemaphoreSets.h"

int main(int argc, char** argv) {
  bool removeSets = false;
  long long since = 0;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--remove-sets") {
      removeSets = true;
    } else if (a == "--since" && i + 1 < argc) {
      since = std::strtoll(argv[++i], nullptr, 10);
    } else if (!a.empty() && a[0] == '/' && root.empty()) {
      root = a;
    } else {
      root.clear();
      break;
    }
  }
  if (root.empty() || root == "/") {
    std::fprintf(stderr,
                 "usage: zz-leftovers [--since EPOCH_SECONDS] [--remove-sets] ROOT (an absolute path, not /)\n");
    return 2;
  }
  if (removeSets) {
    const int removed = zztestbed::RemoveSemaphoreSetsOfEndedProcesses(
        zztestbed::FindRootLeftovers(root, static_cast<time_t>(since)).semaphoreSets);
    std::printf("removed semaphore sets of ended processes: %d\n", removed);
  }
  const zztestbed::RootLeftovers left =
      zztestbed::FindRootLeftovers(root, static_cast<time_t>(since));
  std::fputs(left.describe().c_str(), stdout);
  return left.empty() ? 0 : 1;
}
