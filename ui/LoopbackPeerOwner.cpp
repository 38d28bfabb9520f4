#include "ui/LoopbackPeerOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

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

bool hexWord(const std::string& text, size_t at, uint32_t* out) {
  if (at + 8 > text.size()) return false;
  uint32_t v = 0;
  for (size_t i = at; i < at + 8; ++i) {
    const char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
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
    if (!hexWord(text, w * 8, &word)) return false;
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

std::string readTable(const char* path) {
  std::ifstream in(path);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool LoopbackPeerOwner::ownerInTable(const std::string& table, bool v6,
                                     const sockaddr_storage& local, const sockaddr_storage& peer,
                                     uid_t* out) {
  End wantLocal, wantRemote;
  if (!out || !fromSockaddr(peer, &wantLocal) || !fromSockaddr(local, &wantRemote)) return false;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; f.size() < 10 && fields >> field;) f.push_back(field);
    if (f.size() < 10) continue;
    End entryLocal, entryRemote;
    if (!parseEnd(f[1], v6, &entryLocal) || !parseEnd(f[2], v6, &entryRemote)) continue;
    if (!(entryLocal == wantLocal) || !(entryRemote == wantRemote)) continue;
    // inode 0: no process holds the socket any more.
    if (f[9] == "0") return false;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(f[7].c_str(), &end, 10);
    if (!end || *end != '\0' || f[7].empty()) return false;
    *out = static_cast<uid_t>(uid);
    return true;
  }
  return false;
}

bool LoopbackPeerOwner::ownerOf(int fd, uid_t* out) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
    return false;
  }
  return ownerInTable(readTable("/proc/net/tcp"), false, local, peer, out) ||
         ownerInTable(readTable("/proc/net/tcp6"), true, local, peer, out);
}

}  // namespace zzui
