#pragma once
// One request's user name and password for the SOCKS proxy it goes through.
//
// A SOCKS proxy asks in its handshake, before any request and never with a
// 407: the pair held for it has to be on the handle before the first
// transfer, or it can never be sent. A SOCKS5 proxy is then offered
// user/password beside no authentication and gets the pair only where it
// picks that method (RFC 1929); a SOCKS4 or SOCKS4a proxy gets the user as
// its user id. Nothing goes to any other proxy, and nothing from here to a
// proxy for which no pair is held.
//
// Every HTTP road of the process (the connector, the download engine, the
// client library, the views' relay) makes a fresh handle for each request, so
// the pair put on one stays with that request's proxy.
//
// Not thread-safe: one object per request, on the request's thread.

#include <curl/curl.h>

#include "platform/SystemProxy.h"

namespace zevozo {

class SocksProxyPair {
 public:
  // `proxy` is the request's proxy as its setting gives it, with the
  // setting's own pair if any (not enabled: a direct request).
  explicit SocksProxyPair(const zzplatform::ProxyServer& proxy);
  ~SocksProxyPair();
  SocksProxyPair(const SocksProxyPair&) = delete;
  SocksProxyPair& operator=(const SocksProxyPair&) = delete;

  // Whether `proxy` is a SOCKS proxy (socks4, socks4a, socks5, socks5h) that is enabled.
  static bool IsSocks(const zzplatform::ProxyServer& proxy);
  bool socks() const { return socks_; }
  const zzplatform::ProxyServer& proxy() const { return proxy_; }

  // Before the transfer: the pair held for the proxy (SystemProxy::
  // HeldCredentialsFor: the one the user gave for it, else its setting's own,
  // else one added for it), or `fallback` (may be null) where none is held,
  // goes on `handle` exactly as given. Nothing for a proxy that is not SOCKS
  // or when no pair with a user is held. False only when the library refused
  // the option: the handle must not be used then.
  bool putOn(CURL* handle, const zzplatform::ProxyCredentialPair* fallback = nullptr);
  // Whether the last putOn put a pair on its handle.
  bool pairPut() const { return pairPut_; }

  // After a transfer on `handle` that ended with `result`: whether the SOCKS
  // proxy turned the request down for its pair (a SOCKS5 proxy that wants one
  // the handle did not offer, or refuses the one it offered; a user name or
  // password too long for the handshake; a SOCKS4 proxy whose identd check
  // disagrees). Such a refusal is noted as the proxy's asking
  // (SystemProxy::NoteAskingProxy): a pair typed at the prompt that follows
  // belongs to it. A SOCKS4 proxy answers a refused user id as any other
  // refusal, which is therefore not one of these.
  bool refused(CURL* handle, CURLcode result);

  // After a refusal of a request that went without a pair: whether it may go
  // once more, because a pair is held for the proxy now (a pair another
  // process hands over arrives after the first requests, and is waited for
  // here as a 407 waits for it: SystemProxy::CredentialsFor). Then putOn on
  // the handle of that go. True at most once per object.
  bool mayGoAgain();

 private:
  zzplatform::ProxyServer proxy_;
  bool socks_ = false;
  bool pairPut_ = false;
  bool wentAgain_ = false;
};

}  // namespace zevozo
