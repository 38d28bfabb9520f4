#include "ui/LoopbackPeerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace zzui {

namespace {

// One end as the tables print it: the address as 16 bytes (an IPv4 address
// as its IPv4-mapped IPv6 form, as a tcp6 socket connected to it shows it)
// and the port.
struct End {
  unsigned char address[16] = {};
  unsigned port = 0;
  bool operator==(const End& o) const {
    return port == o.port && std::memcmp(address, o.address, sizeof address) == 0;
  }
  bool v4Mapped() const {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, prefix, sizeof prefix) == 0;
  }
};

void mapV4(const void* v4, End* out) {
  std::memset(out->address, 0, sizeof out->address);
  out->address[10] = 0xff;
  out->address[11] = 0xff;
  std::memcpy(out->address + 12, v4, 4);
}

bool fromSockaddr(const sockaddr_storage& s, End* out) {
  if (s.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
    mapV4(&in->sin_addr, out);
    out->port = ntohs(in->sin_port);
    return true;
  }
  if (s.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
    std::memcpy(out->address, &in6->sin6_addr, 16);
    out->port = ntohs(in6->sin6_port);
    return true;
  }
  return false;
}

bool connectionEnds(int fd, End* local, End* peer) {
  sockaddr_storage l{}, p{};
  socklen_t lSize = sizeof l, pSize = sizeof p;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&l), &lSize) == 0 &&
         ::getpeername(fd, reinterpret_cast<sockaddr*>(&p), &pSize) == 0 &&
         fromSockaddr(l, local) && fromSockaddr(p, peer);
}

// Whether `fd` still has the ends it had before a look-up. A connection
// the peer reset is closed at once (getpeername: ENOTCONN) and its four
// addresses and ports are free for another socket; one the peer merely
// closed waits in CLOSE_WAIT and the peer's socket keeps them (FIN_WAIT2).
// So a connection still whole after the look-up held its ends all through it.
bool stillConnected(int fd, const End& local, const End& peer) {
  End nowLocal, nowPeer;
  return connectionEnds(fd, &nowLocal, &nowPeer) && nowLocal == local && nowPeer == peer;
}

// ---- the kernel's socket diagnostics ----

struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The end as an inet_diag reply or request holds it: an AF_INET socket's
// address in the first word, an AF_INET6 socket's in all four.
End fromDiag(uint8_t family, const __be32 address[4], __be16 port) {
  End e;
  if (family == AF_INET) {
    mapV4(address, &e);
  } else {
    std::memcpy(e.address, address, 16);
  }
  e.port = ntohs(port);
  return e;
}

// ---- the tables ----

bool hexWord(const char* text, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// "0100007F:1F90" or the tcp6 form with 32 hexadecimal digits: each group of
// eight is one 32-bit word of the address as the kernel holds it, printed in
// this machine's byte order, so its bytes in memory are the address's.
bool parseEnd(const std::string& text, bool v6, End* out) {
  const size_t colon = text.find(':');
  const size_t digits = v6 ? 32 : 8;
  if (colon != digits || text.size() != colon + 5) return false;
  unsigned char raw[16];
  for (size_t w = 0; w < digits / 8; ++w) {
    uint32_t word = 0;
    if (!hexWord(text.c_str() + w * 8, &word)) return false;
    std::memcpy(raw + w * 4, &word, 4);
  }
  if (v6) {
    std::memcpy(out->address, raw, 16);
  } else {
    mapV4(raw, out);
  }
  unsigned port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    const char c = text[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    port = port * 16 + static_cast<unsigned>(d);
  }
  out->port = port;
  return true;
}

// The first `count` blank-separated fields of `line`, into `fields` (reused).
size_t splitFields(const std::string& line, std::string* fields, size_t count) {
  size_t n = 0, at = 0;
  while (n < count) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const size_t end = line.find_first_of(" \t", at);
    fields[n++].assign(line, at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos) break;
    at = end;
  }
  return n;
}

LoopbackPeerOwner::Found ownerInLines(std::istream& lines, bool v6, const End& wantLocal,
                                      const End& wantRemote, const std::atomic<bool>& stop,
                                      uid_t* out) {
  // A line at a time into one buffer: the table's size is set by every
  // socket of the machine, a line's by the kernel's format.
  std::string line;
  std::string f[10];
  std::getline(lines, line);  // the column titles
  while (!stop.load(std::memory_order_relaxed) && std::getline(lines, line)) {
    if (splitFields(line, f, 10) < 10) continue;
    End entryLocal, entryRemote;
    if (!parseEnd(f[1], v6, &entryLocal) || !(entryLocal == wantLocal) ||
        !parseEnd(f[2], v6, &entryRemote) || !(entryRemote == wantRemote)) {
      continue;
    }
    // inode 0: no process holds the socket any more.
    if (f[9] == "0") return LoopbackPeerOwner::Found::kNone;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(f[7].c_str(), &end, 10);
    if (f[7].empty() || !end || *end != '\0') return LoopbackPeerOwner::Found::kNone;
    *out = static_cast<uid_t>(uid);
    return LoopbackPeerOwner::Found::kOwner;
  }
  return LoopbackPeerOwner::Found::kNone;
}

}  // namespace

LoopbackPeerOwner::Found LoopbackPeerOwner::askKernel(int fd, uid_t* out) const {
  End local, peer;
  if (!out || !connectionEnds(fd, &local, &peer)) return Found::kNone;
  // Both ends IPv4 (as an IPv6 socket of both stacks shows an IPv4 peer):
  // an AF_INET request, which also finds a peer's IPv6 socket connected to
  // the IPv4-mapped address, since the kernel files that under its IPv4
  // addresses.
  const bool v4 = local.v4Mapped() && peer.v4Mapped();
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, no dump
  message.header.nlmsg_seq = 1;
  inet_diag_req_v2& r = message.request;
  r.sdiag_family = v4 ? AF_INET : AF_INET6;
  r.sdiag_protocol = IPPROTO_TCP;
  r.idiag_states = ~0u;
  r.id.idiag_sport = htons(static_cast<uint16_t>(peer.port));
  r.id.idiag_dport = htons(static_cast<uint16_t>(local.port));
  std::memcpy(r.id.idiag_src, v4 ? peer.address + 12 : peer.address, v4 ? 4 : 16);
  std::memcpy(r.id.idiag_dst, v4 ? local.address + 12 : local.address, v4 ? 4 : 16);
  r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  alignas(nlmsghdr) char reply[8192];
  const ssize_t got = exchangeWithKernel(&message, sizeof message, reply, sizeof reply);
  if (got <= 0) return Found::kNotAsked;
  int length = static_cast<int>(got);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(h, length);
       h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Found::kNotAsked;
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // ENOENT: the kernel has no socket with these ends (the peer is gone),
      // or no TCP diagnostics at all, which the relay finds out at its start.
      // Anything else is a refusal of the query itself.
      return error->error == -ENOENT ? Found::kNone : Found::kNotAsked;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // Exactly the peer's socket: the kernel's lookup would also return a
    // listener on the peer's port, which is not the peer.
    if (m->idiag_state == TCP_LISTEN ||
        !(fromDiag(m->idiag_family, m->id.idiag_src, m->id.idiag_sport) == peer) ||
        !(fromDiag(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport) == local)) {
      return Found::kNone;
    }
    if (m->idiag_inode == 0) return Found::kNone;
    if (!stillConnected(fd, local, peer)) return Found::kNone;
    *out = static_cast<uid_t>(m->idiag_uid);
    return Found::kOwner;
  }
  return Found::kNotAsked;
}

ssize_t LoopbackPeerOwner::exchangeWithKernel(const void* request, size_t size, void* reply,
                                              size_t capacity) const {
  Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.fd < 0) return -1;
  // The kernel answers while the request is sent; the bound only keeps a
  // kernel that never does from holding the relay.
  const timeval wait{2, 0};
  (void)::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(diag.fd, request, size, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(size)) return -1;
  ssize_t got;
  do {
    got = ::recv(diag.fd, reply, capacity, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

LoopbackPeerOwner::Found LoopbackPeerOwner::readTables(int fd, const std::atomic<bool>& stop,
                                                       uid_t* out) const {
  End local, peer;
  if (!out || !connectionEnds(fd, &local, &peer)) return Found::kNone;
  for (const auto& [path, v6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
    std::ifstream table(path);
    if (!table) continue;
    // An IPv6 peer's address has no place in the IPv4 table.
    if (!v6 && !peer.v4Mapped()) continue;
    if (ownerInLines(table, v6, peer, local, stop, out) == Found::kOwner) {
      return stillConnected(fd, local, peer) ? Found::kOwner : Found::kNone;
    }
  }
  return Found::kNone;
}

LoopbackPeerOwner::Found LoopbackPeerOwner::ownerInTable(std::istream& table, bool v6,
                                                         const sockaddr_storage& local,
                                                         const sockaddr_storage& peer,
                                                         const std::atomic<bool>& stop,
                                                         uid_t* out) {
  End wantLocal, wantRemote;
  if (!out || !fromSockaddr(peer, &wantLocal) || !fromSockaddr(local, &wantRemote)) {
    return Found::kNone;
  }
  return ownerInLines(table, v6, wantLocal, wantRemote, stop, out);
}

}  // namespace zzui
