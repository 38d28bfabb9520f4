#pragma once
// What a run inside a private root (ZADARIZIZO_ROOT) left behind once it has
// ended, for the demo's summary and the end-to-end tests:
//   - System V semaphore sets of the run, made or changed since `since` (the
//     run's start): those keyed as its programs key their sets (each log
//     file's, the installer's locks' on the root's "/tmp", project ids
//     included) that no live process outside the run touched last, and
//     those a live process of the run touched last, whatever their key. A
//     key holds only 24 bits of a path besides its project id: a set of a
//     test running beside this one may carry the key of any other file of
//     the root, and is not taken for one of the run's;
//   - FIFOs anywhere under the root (the channels' files);
//   - Unix socket files under the root that nothing listens on any more (a
//     listener that ended without removing its socket);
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
  std::vector<std::string> setDetails;   // per set: its key, owner, the path of that key, users
  std::vector<std::string> fifos;        // paths
  std::vector<std::string> sockets;      // paths
  std::vector<std::string> processes;    // "<pid> <program>"
  std::vector<std::string> tempFolders;  // paths

  // Counts and one line per item, for a person.
  std::string describe() const;
  // Nothing of any kind is left.
  bool empty() const;
};

RootLeftovers FindRootLeftovers(const std::string& root, time_t since = 0,
                                const std::set<pid_t>& excluded = {});

}  // namespace zztestbed
