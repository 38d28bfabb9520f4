#pragma once
// System V semaphore sets outlive the processes that made them, and the
// installer's locks and log semaphores are keyed with ftok on paths under a
// test's private root. Once a test folder is gone, a later folder whose inode
// lands on the same low bits meets the old set; one made by another account
// (a test that ran a program as the console user) is then refused as foreign
// and the later test sees a lock it never took. Test folders remove the sets
// keyed on their paths before they are deleted.

#include <string>

namespace zztestbed {

// Removes every semaphore set whose key is ftok of a path at or under
// `folder` (any project id), unless a live process other than this one made
// the last operation on it. Returns how many sets were removed.
int RemoveSemaphoreSetsKeyedUnder(const std::string& folder);

}  // namespace zztestbed
