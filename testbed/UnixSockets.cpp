/*
 * Scans the kernel's socket table for a row that has both the given path and the listening flag.
 */
#include "testbed/UnixSockets.h"

#include <fstream>
#include <sstream>

namespace zztestbed {

bool UnixSocketListens(const std::string& path) {
  // __SO_ACCEPTCON in the Flags column marks a listening socket.
  constexpr unsigned long kAcceptingConnections = 1UL << 16;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refCount, protocol, flags, type, state, inode;
    if (!(fields >> slot >> refCount >> protocol >> flags >> type >> state >> inode)) continue;
    std::string name;
    // Takes the rest of the line, so a path with spaces stays whole; an unnamed socket leaves this
    // empty.
    std::getline(fields >> std::ws, name);
    if (name != path) continue;
    // The column is hexadecimal: 00010000 has bit 16 set. A row without it does not end the scan,
    // as a later row may carry the same path.
    if (std::stoul(flags, nullptr, 16) & kAcceptingConnections) return true;
  }
  return false;
}

}  // namespace zztestbed
