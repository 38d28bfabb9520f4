#pragma once
// System V semaphore sets outlive the processes that made them, and the
// installer's locks and log semaphores are keyed with ftok on paths under a
// test's private root. Once a test folder is gone, a later folder whose inode
// lands on the same low bits meets the old set; one made by another account
// (a test that ran a program as the console user) is then refused as foreign
// and the later test sees a lock it never took. Test folders remove the sets
// keyed on their paths that were left behind, before they are deleted.

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace zztestbed {

// The ids of every semaphore set whose key is ftok of a path at or under
// `folder` with a project id of the project's sets (ProjectSemaphoreKeys.h),
// whoever made it and whether or not it is in use. A key holds only 24 bits
// of a path besides its project id (the device's low byte and the inode's
// low 16 bits), so on a busy machine a set of someone else's can share one;
// with `since` (seconds since the epoch) only the sets made or changed since
// then count, which leaves out those that were there before a run began.
std::vector<int> SemaphoreSetsKeyedUnder(const std::string& folder, time_t since = 0);

// Removes those of the sets above that were left behind: never one a live
// process other than this one operated on last, one in the making younger
// than the age after which its owners take it for a stopped creator's
// (sysv::kUnmadeSetAgeSeconds), nor one that counts its users while anybody
// is counted. A test folder passes the time it was made as `since`. Returns
// how many sets were removed.
int RemoveSemaphoreSetsKeyedUnder(const std::string& folder, time_t since = 0);

// The sets of one run, made or changed since `since`: those whose key is
// one of `keys` (whole keys, project id included: the ones the run's
// programs key their sets on) unless a live process outside `run` other than
// this one touched them last, and those that a process of `run` touched
// last, whatever their key. Tests that run beside each other each make sets,
// and a key holds only 24 bits of a path besides its project id: a
// neighbour's set can carry the key of any file of a run's root, and only
// the keys the run really uses are asked about.
std::vector<int> SemaphoreSetsOfRun(const std::vector<key_t>& keys, const std::set<pid_t>& run,
                                    time_t since);

// Removes each of the sets `ids` unless a live process other than this one
// touched it last. Returns how many sets were removed.
int RemoveSemaphoreSetsOfEndedProcesses(const std::vector<int>& ids);

}  // namespace zztestbed
