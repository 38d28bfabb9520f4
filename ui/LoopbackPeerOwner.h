#pragma once
// Who holds the other end of a TCP connection accepted on a loopback address:
// the account that owns the peer's socket, read from the kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6), where the peer's socket is the
// entry whose local address and port are the connection's remote ones and
// whose remote address and port are the connection's local ones. A socket the
// kernel no longer ties to a process (closed, in TIME_WAIT: inode 0) has no
// owner. Stateless; any thread.

#include <sys/types.h>

#include <string>

struct sockaddr_storage;

namespace zzui {

class LoopbackPeerOwner {
 public:
  // The owner of the peer of the connected socket `fd`; false when it cannot
  // be found (the peer is gone, the tables cannot be read).
  static bool ownerOf(int fd, uid_t* out);
  // The same from the text of one table (`v6`: the tcp6 layout) and the
  // connection's two ends, as getsockname and getpeername give them.
  static bool ownerInTable(const std::string& table, bool v6, const sockaddr_storage& local,
                           const sockaddr_storage& peer, uid_t* out);
};

}  // namespace zzui
