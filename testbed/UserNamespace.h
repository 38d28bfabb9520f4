#pragma once
// A user namespace as a user who owns a range of subordinate uids makes one
// (rootless containers, newuidmap): owned by that user, with the range mapped
// inside, so that one user's processes run under many uids of the machine.

#include <sys/types.h>

namespace zztestbed {

// For a process that runs as root and has no other thread (a forked child):
// leaves every group, becomes `owner` (uid and gid), makes a new user
// namespace and has uids and gids 0 to count - 1 inside stand for base to
// base + count - 1 outside (written by a helper process that is still root,
// as newuidmap would), then takes uid and gid 0 inside, from where seteuid
// reaches any uid of the range and back. 0, or errno (EPERM, ENOSPC: the
// machine allows no such namespace; EINVAL: this process has another thread,
// as a ThreadSanitizer runtime starts one in a forked child).
int EnterMappedUserNamespace(uid_t owner, gid_t ownerGroup, uid_t base, unsigned count);

}  // namespace zztestbed
