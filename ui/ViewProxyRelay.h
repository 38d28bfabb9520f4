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
// Only this account's processes are served: a connection whose peer socket
// belongs to another account, or is gone, is closed before anything is read.
// Bounded: the request line and fields (400 past the bound), a held body
// (413), connections at once (503), the wait for a request and the idle time
// of a tunnel. The log names the proxy's and the request's host and port,
// never a pair, a path or a query. Nothing is written to disk.
//
// start and stop from one thread; port, url and connectionCount from any.

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ui/ViewProxyRelayConnection.h"

namespace zzui {

class ViewProxyRelay {
 public:
  using Limits = ViewProxyRelayLimits;

  ViewProxyRelay();
  explicit ViewProxyRelay(const Limits& limits);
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
  // Connections being served right now.
  size_t connectionCount() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void acceptLoop();
  void reapFinished(bool all);

  Limits limits_;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // readable once stop begins
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace zzui
