#pragma once
// What a run inside a private root (ZADARIZIZO_ROOT) left behind once it has
// ended, for the demo's summary and the end-to-end tests:
//   - System V semaphore sets keyed on a path of the root that the installer
//     keys sets on (its log files, the root's first two levels, what lies
//     directly in its tmp; any project id, whoever made them), made or changed
//     since `since` (the run's start: a key holds only 24 bits of a path, and a
//     set someone else made earlier may share one), that no live process
//     outside the run touched last;
//   - FIFOs anywhere under the root (the channels' files);
//   - processes of the run: those whose program lies under the root (the
//     installer on its image, the elevated child in the daemon's staging
//     folder, the helpers and stand-ins an install placed there, the unmount
//     helper's copy), other than the caller, its ancestors and the processes
//     descended from `excluded`; reading another account's program needs root;
//   - the folders directly inside <root>/tmp (the run's temporary folders).

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace zztestbed {

struct RootLeftovers {
  std::vector<int> semaphoreSets;        // set ids
  std::vector<std::string> setDetails;   // per set: its key, owner and a path of that key
  std::vector<std::string> fifos;        // paths
  std::vector<std::string> processes;    // "<pid> <program>"
  std::vector<std::string> tempFolders;  // paths

  // Counts and one line per item, for a person.
  std::string describe() const;
};

RootLeftovers FindRootLeftovers(const std::string& root, time_t since = 0,
                                const std::set<pid_t>& excluded = {});

}  // namespace zztestbed
