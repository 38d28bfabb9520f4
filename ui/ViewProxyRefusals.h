#pragma once
// ViewProxyRefusals: which proxy the views' relay refused for which
// destination, told to the web views inside the process. A view meets a 407
// as an HTTP status or as the engine's proxy challenge, and only the relay
// knows whether that 407 was its own: an origin answering inside a tunnel
// can send a 407 too, with any realm it likes. So the relay records each
// refusal it answers (ViewProxyRelayConnection::answerProxyRefused), and a
// view takes a 407 for a proxy's refusal only where a record made since its
// load began says so; any other 407 is a server's.
//
// A destination is what the relay was asked for: "https" for a tunnel
// (CONNECT host:port), "http" for a forwarded request; the host compared
// without case and without IPv6 brackets, the port written. Bounded: the
// latest kMaxRecords records are kept. Any thread; one mutex.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/SystemProxy.h"

namespace zzui {

class ViewProxyRefusals {
 public:
  static constexpr size_t kMaxRecords = 64;

  // The relay refused `proxy` for a request to scheme://host:port.
  static void record(const std::string& scheme, const std::string& host, int port,
                     const zzplatform::ProxyServer& proxy);
  // A mark to hand to the look-ups below: only records made after it count.
  static uint64_t mark();
  // The proxy refused last, after `since`, for a request to
  // scheme://host:port; false when the relay recorded none.
  static bool refusedFor(const std::string& scheme, const std::string& host, int port,
                         uint64_t since, zzplatform::ProxyServer* out);
  // The same for `url` ("http://" or "https://", the default port where it
  // names none).
  static bool refusedForUrl(const std::string& url, uint64_t since, zzplatform::ProxyServer* out);
  // Whether the relay refused `proxy` (SystemProxy::SameProxy) for any
  // request after `since`.
  static bool refused(const zzplatform::ProxyServer& proxy, uint64_t since);
  // Tests only: forgets every record.
  static void clearForTesting();
};

}  // namespace zzui
