#pragma once
// The account a local socket's peer acts for, for caps that share a service
// out among accounts.
//
// A peer's uid alone is not its account: a user who owns a range of
// subordinate uids (rootless containers, newuidmap) runs processes under
// thousands of uids, each in a user namespace that the user made. Every such
// process counts against the uid that owns the outermost user namespace
// holding it below this process's own; a peer in this process's namespace
// counts as its uid.
//
// The peer is the process that connected (SO_PEERCRED). Its namespace is read
// through a pidfd of that process (SO_PEERPIDFD where the kernel has it, else
// pidfd_open of its pid, whose process must then run as the peer's uid) and
// only while that process still runs, so that a pid that was reused after
// the peer ended never names somebody else's namespace.

#include <sys/types.h>

namespace zzplatform {

// *account: the owner of the peer's outermost user namespace below this
// process's, else the peer's uid (also on kernels without pidfds or
// namespace ioctls, and for a peer whose namespace is not below this
// process's). 0; ESRCH when the peer has ended or its pid is no longer the
// peer's; EMFILE, ENFILE, ENOMEM when out of descriptors or memory; else an
// errno of the calls made.
int PeerAccount(int connectionFd, uid_t* account);

}  // namespace zzplatform
