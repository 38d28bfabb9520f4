#pragma once
// The engine's side of the views' proxy relay, for the relay's tests: a
// loopback connection, text sent on it, what comes back, and what the
// scripted servers and the process show once the relay has done its part.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "testbed/Eventually.h"
#include "testbed/ScriptedHttpServer.h"
#include "ui/ViewProxyRelay.h"

namespace zzui::testing::relay_client {

// A connection to the loopback `port`, or -1.
inline int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// The whole text sent; a peer that has gone is a false, not a SIGPIPE.
inline bool sendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What arrives until the peer closes (then `closed`), or until `until` is
// found (when given), for at most 30 s.
inline std::string receive(int fd, const std::string& until = "", bool* closed = nullptr) {
  std::string got;
  if (closed) *closed = false;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!until.empty() && got.find(until) != std::string::npos) break;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// One request on a new connection to `port`: what came back until the
// relay closed it.
inline std::string exchange(int port, const std::string& request) {
  const int fd = connectTo(port);
  if (fd < 0) return "no connection";
  sendText(fd, request);
  const std::string answer = receive(fd);
  ::close(fd);
  return answer;
}

// Whether `relay` comes to serve no connection (within eventually's bound).
// The relay gives a connection's slot back once the connection's thread has
// ended, which may be well after its client had the answer and closed: a
// test that opens another connection on a relay with a small bound waits
// for this first, or that connection may find every slot still taken.
inline bool slotsGivenBack(const zzui::ViewProxyRelay& relay) {
  return zztestbed::eventually([&] { return relay.connectionCount() == 0; });
}

// The page through a tunnel the relay at `relayPort` opens to `address`
// (host:port), asked with the engine's own Proxy-Authorization, which must
// go no further; the relay's answer to the CONNECT, then the page's.
inline std::string throughTunnel(int relayPort, const std::string& address,
                                 std::string* connectAnswer) {
  const int fd = connectTo(relayPort);
  if (fd < 0) return "no connection";
  sendText(fd, "CONNECT " + address + " HTTP/1.1\r\nHost: " + address +
                   "\r\nProxy-Authorization: Basic ZW5naW5lOm93bg==\r\n\r\n");
  *connectAnswer = receive(fd, "\r\n\r\n");
  std::string page;
  if (connectAnswer->compare(0, 12, "HTTP/1.1 200") == 0) {
    sendText(fd, "GET /page HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n");
    page = receive(fd);
  }
  ::close(fd);
  return page;
}

// Whether any request `server` took carried the field `field`.
inline bool anyCarries(const zztestbed::ScriptedHttpServer& server, const char* field) {
  for (const auto& r : server.requests()) {
    for (const auto& h : r["headers"]) {
      if (strcasecmp(h[0].asCString(), field) == 0) return true;
    }
  }
  return false;
}

// The entries of a folder: of /proc/self/fd and /proc/self/task, the
// descriptors and threads the process holds.
inline size_t countEntries(const char* folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace zzui::testing::relay_client
