#pragma once
// One connection of ViewProxyRelay (see there): reads the engine's request,
// finds the way to its address as every road of the process does, answers
// the proxy's 407 with the pair held for that proxy alone, and carries the
// tunnel or the answer back. Runs on its own thread; ends at the end of the
// exchange, at the relay's stop (its wake descriptor turns readable) or at a
// bound; closes its socket and everything it opened.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/SystemProxy.h"

namespace zzui {

struct ViewProxyRelayLimits {
  size_t maxRequestLine = 8 * 1024;
  size_t maxHeadBytes = 64 * 1024;        // request line and fields
  size_t maxBodyBytes = 8 * 1024 * 1024;  // an http:// request's body, held for a second answer
  size_t maxConnections = 96;
  int requestSeconds = 30;  // the wait for the request line, the fields and a body
  // A tunnel without a byte either way; a forwarded answer moving slower than
  // a byte a second, or not read by the engine, for as long.
  int tunnelIdleSeconds = 300;
  int connectSeconds = 30;
  // From the start of a transfer to the first byte of its answer (a forwarded
  // request's or a CONNECT's): 504 past it, as the connector's per-attempt
  // time-out ends an attempt.
  int firstByteSeconds = 60;
};

class ViewProxyRelayConnection {
 public:
  // Takes `fd` (closed by the destructor). `wakeFd` and `stopping` belong to
  // the relay and outlive this object.
  ViewProxyRelayConnection(int fd, int wakeFd, const std::atomic<bool>& stopping,
                           const ViewProxyRelayLimits& limits);
  ~ViewProxyRelayConnection();
  ViewProxyRelayConnection(const ViewProxyRelayConnection&) = delete;
  ViewProxyRelayConnection& operator=(const ViewProxyRelayConnection&) = delete;

  void run();

  // Where a request to (scheme, host, port) goes: through `proxy`, or
  // directly (`direct`). A proxy named without its pair takes the pair the
  // answer for the other scheme writes for that same proxy.
  struct Route {
    bool direct = true;
    zzplatform::ProxyServer proxy;  // with the setting's own pair, when it has one
  };
  static Route routeFor(const std::string& scheme, const std::string& host, int port);

 private:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string rest;  // bytes read past the fields
  };

  bool readRequest(Request* out);
  void tunnel(const Request& request);
  void forward(Request& request);
  // Carries bytes between the engine and the opened handle until either
  // side ends, the tunnel idles or the relay stops.
  void pump(void* curl, int upstreamFd, std::string toUpstream);
  bool sendAll(const std::string& bytes);
  void answer(int status, const char* reason);
  // routeFor, noting the destination a refusal is recorded for.
  Route routeTo(const std::string& scheme, const std::string& host, int port);
  // The relay's 407 naming `proxy`, recorded (ViewProxyRefusals) for the
  // destination of this connection's request.
  void answerProxyRefused(const zzplatform::ProxyServer& proxy);
  bool waitReadable(int fd, int timeoutMillis);

  int fd_;
  int wakeFd_;
  const std::atomic<bool>& stopping_;
  ViewProxyRelayLimits limits_;
  std::string destinationScheme_;
  std::string destinationHost_;
  int destinationPort_ = 0;
};

}  // namespace zzui
