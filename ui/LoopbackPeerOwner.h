#pragma once
// Who holds the other end of a TCP connection accepted on a loopback address:
// the account that owns the peer's socket. TCP has no SO_PEERCRED, so the
// kernel is asked for the peer's socket by its four addresses and ports: the
// socket whose local end is the connection's remote one and whose remote end
// is the connection's local one.
//   - askKernel sends one exact-match SOCK_DIAG_BY_FAMILY request over
//     NETLINK_SOCK_DIAG (no dump): its cost does not depend on how many
//     sockets the machine has, which any account can raise.
//   - readTables reads /proc/net/tcp and then /proc/net/tcp6 line by line
//     (never whole), for a kernel that refuses that query; its cost does.
// A socket the kernel no longer ties to a process (closed: FIN_WAIT2,
// TIME_WAIT; inode 0) has no owner: its uid then reads 0 whoever made it.
// An owner found either way counts only if the connection was still whole
// after the look-up: a peer that reset it gave its ends up, and another
// socket may have taken them while the kernel or the tables were read.
// Such a connection has no owner.
//
// A kernel built or loaded without TCP socket diagnostics answers the query
// with ENOENT, as for a socket it does not have: askKernel then says kNone
// for every connection. Only a connection known to be held (the relay's own
// to itself) tells the two apart.
//
// The relay asks through one instance; a test may hand it another that
// derives from this one. Stateless; any thread.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <istream>

struct sockaddr_storage;

namespace zzui {

class LoopbackPeerOwner {
 public:
  enum class Found {
    kOwner,     // *out holds the owner's uid
    kNone,      // no process holds the peer's socket (gone), or the tables do not name it
    kNotAsked,  // the kernel refused the query itself: ask the tables instead
  };

  virtual ~LoopbackPeerOwner() = default;

  // One SOCK_DIAG_BY_FAMILY request for the peer of the connected socket `fd`.
  virtual Found askKernel(int fd, uid_t* out) const;
  // The tables, a line at a time; kNone when they cannot be read. Gives up
  // (kNone) once `stop` turns true.
  virtual Found readTables(int fd, const std::atomic<bool>& stop, uid_t* out) const;

  // The lookup readTables makes in one table (`v6`: the tcp6 layout), from
  // the connection's two ends as getsockname and getpeername give them.
  static Found ownerInTable(std::istream& table, bool v6, const sockaddr_storage& local,
                            const sockaddr_storage& peer, const std::atomic<bool>& stop,
                            uid_t* out);

 protected:
  // askKernel's exchange with the kernel: sends the netlink `request` over a
  // NETLINK_SOCK_DIAG socket and reads one reply into `reply`. The reply's
  // length; -1 when no socket, no send or no reply within 2 s. A test may
  // answer in the kernel's place.
  virtual ssize_t exchangeWithKernel(const void* request, size_t size, void* reply,
                                     size_t capacity) const;
};

}  // namespace zzui
