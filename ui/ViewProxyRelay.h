#pragma once
// ViewProxyRelay: the proxy the installer's web views are given, on
// 127.0.0.1 at a port of its choosing. It takes each of the views' requests
// over and sends it on by the rule every other road of the process follows
// (platform/SystemProxy.h: the user's settings, the desktop's, the no-proxy
// list), through the installer's own connection (libcurl):
//   - "CONNECT host:port" opens a tunnel to that address, through the proxy
//     the system gives for https:// addresses, or directly where none
//     applies, and carries its bytes as they are, both ways;
//   - an absolute "http://" request is sent on as a request (a proxy may
//     refuse CONNECT to port 80), its body held (within a bound) so that it
//     can go again; the engine's Proxy-Authorization and Proxy-Connection
//     fields are dropped, and the answer ends the connection.
// A proxy's 407 is answered with the pair SystemProxy holds for that proxy
// alone (CredentialsFor), and only after the 407, as the connector does:
// the pair never reaches the engine, a tunnel, another proxy or a host.
// Where no pair is held, or the proxy refuses the one held, the engine gets
// a 407 whose Basic realm names the refusing proxy ("scheme://host:port",
// ProxyServer::url, no credentials), which the view reports; each such
// refusal is recorded for its request (ViewProxyRefusals), and a view takes
// no other 407 for a proxy's. A SOCKS proxy (socks4, socks4a, socks5,
// socks5h) is met the same way, its pair put on the handle before its
// handshake, where it asks.
//
// Only this account's processes are served. Who holds a connection's other
// end is known before it takes a slot or a thread (LoopbackPeerOwner): the
// kernel is asked right on accepting, at a cost that does not grow with the
// machine's sockets; a connection of another account, or one whose peer is
// gone, is closed at once, unread, and counts toward nothing. At its start
// the relay connects to itself and asks about that connection: where the
// kernel does not name this account for it (no TCP socket diagnostics: it
// says "no such socket" to every question), or refuses a question later,
// the socket tables are read instead, by at
// most two checker threads, and a connection is accepted only while one of
// them is free: the rest wait in the kernel's listen queue. Refusals are
// logged at most once per 10 s, with their count since the last line.
// Bounded: the request line and fields (400 past the bound), a body (413 for
// one announced over the bound, before any of it is read), this account's
// connections at once (503), one deadline for the whole request from the
// moment the relay waits for it, and the idle time of a tunnel. The log
// names the proxy's and the request's host and port, never a pair, a path or
// a query. Nothing is written to disk.
//
// start and stop from one thread; port, url and connectionCount from any.

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/LoopbackPeerOwner.h"
#include "ui/ViewProxyRelayConnection.h"

namespace zzui {

class ViewProxyRelay {
 public:
  using Limits = ViewProxyRelayLimits;

  ViewProxyRelay();
  explicit ViewProxyRelay(const Limits& limits);
  // `owners` says who holds each connection's other end (null: the kernel's
  // answer, as the others do).
  ViewProxyRelay(const Limits& limits, std::shared_ptr<const LoopbackPeerOwner> owners);
  ~ViewProxyRelay();
  ViewProxyRelay(const ViewProxyRelay&) = delete;
  ViewProxyRelay& operator=(const ViewProxyRelay&) = delete;

  // Listens on 127.0.0.1 at a free port and starts serving. False (logged)
  // when it cannot; true when already started.
  bool start();
  // Closes every connection and joins every thread. A later start serves
  // again (at another port).
  void stop();
  int port() const { return port_.load(); }
  // "http://127.0.0.1:<port>"; "" when not started.
  std::string url() const;
  // Connections being served right now (this account's only).
  size_t connectionCount() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Connections turned away, for a log line at most every 10 s.
  struct Refusals {
    size_t count = 0;
    bool logged = false;
    std::chrono::steady_clock::time_point lastLine;
  };
  static constexpr int kCheckers = 2;

  void acceptLoop();
  void checkLoop();
  // Whether the kernel names this account for a connection the relay makes
  // to its own listener (accepting and closing unread any other that came
  // first: nobody was told the port yet).
  bool kernelNamesOwnConnection(const sockaddr_in& listening);
  // From now on the checkers read the tables for every connection.
  void readTablesFromNowOn();
  // The owner's answer for the accepted `fd`: served (or 503) when it is
  // this account's, else closed unread.
  void decide(int fd, LoopbackPeerOwner::Found found, uid_t owner);
  void reapFinished(bool all);
  // `added` more refusals of this kind; a line when 10 s have passed since
  // the last (at once with `flush`, when any is unlogged).
  void noteRefusals(Refusals* refusals, size_t added, bool flush, const char* format);

  Limits limits_;
  std::shared_ptr<const LoopbackPeerOwner> owners_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // readable once stop begins
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;
  // The kernel refused to say who holds a connection's other end: the
  // checkers read the tables from then on.
  std::atomic<bool> kernelRefused_{false};
  std::vector<std::thread> checkers_;
  std::condition_variable checkWanted_, checkerFree_;
  std::deque<int> toCheck_;  // accepted, waiting for a checker
  int checking_ = 0;         // accepted and not decided yet: queued or being read
  std::mutex logMutex_;
  Refusals otherAccounts_, busy_;
};

}  // namespace zzui
