#pragma once
// A SOCKS proxy on 127.0.0.1 for tests: SOCKS4 and SOCKS4a (CONNECT with a
// user id), SOCKS5 (RFC 1928: CONNECT, IPv4, IPv6 and host name addresses)
// with no authentication or user/password (RFC 1929). It records what each
// connection offered and named, and carries the bytes of a granted one both
// ways to its destination.
//
// It reaches loopback only: a host name is taken for 127.0.0.1 (the name is
// recorded as it came, which shows whether a client sent the name or an
// address), an IPv4 address outside 127.0.0.0/8 and any IPv6 address but ::1
// are refused.
//
// Started and stopped from one thread; connections() from any. Stops (and
// joins every thread) in its destructor.

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zztestbed {

class SocksProxyStandIn {
 public:
  struct Options {
    // Non-empty: a SOCKS5 client must authenticate with this pair (user and
    // password, RFC 1929) and a SOCKS4 client must send this user id.
    std::string user;
    std::string password;
    // Non-empty: one JSON object a line is appended to this file for each
    // connection, as the stand-ins' request logs are: "method" ("SOCKS4",
    // "SOCKS5", or "SOCKS5 user/password" where a pair was sent: never the
    // pair itself), "target" (host:port as it came) and "status" ("granted"
    // or "refused").
    std::string recordPath;
  };
  // One connection as the proxy saw it.
  struct Connection {
    int version = 0;           // 4 or 5; 0 when the greeting was not SOCKS
    std::vector<int> methods;  // SOCKS5: the methods offered
    bool authenticated = false;  // SOCKS5: sent user/password (right or wrong)
    std::string user;          // SOCKS5 user, SOCKS4 user id
    std::string password;
    bool byName = false;       // the destination came as a host name
    std::string host;          // as it came (an address in text form)
    int port = 0;
    bool granted = false;
  };

  SocksProxyStandIn() = default;
  ~SocksProxyStandIn();
  SocksProxyStandIn(const SocksProxyStandIn&) = delete;
  SocksProxyStandIn& operator=(const SocksProxyStandIn&) = delete;

  bool start(const Options& options);
  bool start() { return start(Options()); }
  void stop();
  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>".
  std::string url(const std::string& scheme) const;
  // Every connection so far. A connection is recorded before the
  // handshake's last answer (the grant, or the refusal) goes out: what a
  // client has been answered is in.
  std::vector<Connection> connections() const;

 private:
  void acceptLoop();
  void serve(int client);
  // `*noted` once the connection is recorded.
  bool greet4(int client, Connection* seen, int* upstream, bool* noted);
  bool greet5(int client, Connection* seen, int* upstream, bool* noted);
  void carry(int client, int upstream);
  bool readExactly(int fd, void* out, size_t count);
  void note(const Connection& seen);
  // The handshake's last answer (a grant, or a refusal after which it
  // closes), sent once the connection is recorded as `granted` or not.
  bool answerLast(int client, const void* answer, size_t size, bool granted, Connection* seen,
                  bool* noted);

  Options options_;
  int listenFd_ = -1;
  int stopRead_ = -1, stopWrite_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex workersMutex_;
  std::list<std::thread> workers_;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
};

}  // namespace zztestbed
