#pragma once
// ElevatedChildProxy: the one proxy setting the parent hands its elevated
// child, and what the child makes of it. Log component "ElevatedChildProxy".
//
// The child runs as root with the environment of the helper daemon's
// configuration (or pkexec's fixed one): the user's desktop settings and
// environment never reach it. So the parent resolves its proxy once, as its
// own roads would for the applications XML, and passes it on the child's
// command line; the same arguments go through the helper daemon and pkexec.
//
// Contract:
// - ElevatedChildProxyArguments: "--httpProxy=<url>", "--httpsProxy=<url>" and
//   "--noProxy=<list>", in that order, each only when set. The addresses are
//   scheme, host and port (ProxyServer::url): credentials never travel here,
//   they keep to the private channel's <proxydata>.
// - ElevatedChildProxySettings: root's own settings win: when the child's
//   environment (root's configuration) sets http_proxy or https_proxy (either
//   case), root's lines alone decide (its no_proxy with them), and the
//   handed-over options are ignored. When root sets no_proxy alone, the
//   handed-over proxies with root's list in place of the handed-over one.
//   Otherwise the handed-over options. Every proxy value must pass
//   SystemProxy::ParseProxyValue; one that does not is refused with an error
//   line and left off. A no-proxy list keeps the entries
//   SystemProxy::ParseNoProxyList takes (within its 4096 characters); the
//   others are left off, counted in a warning line and never named. Nothing
//   set: no proxy. One info line says where the setting came from.
// - ApplyElevatedChildProxy: the above from this process's command line and
//   environment, fixed for every road of the process
//   (SystemProxy::UseFixedSettings): the download engine, the HTTP connector
//   and the client library. The desktop's resolver is never asked. With
//   handed-over proxies, the pair the parent hands over for each on the
//   private channel is awaited by that proxy's demand
//   (SystemProxy::ExpectEnteredCredentials). Root's proxies are answered with
//   what the user types at the prompt, else root's own pair (its line's user
//   information); a proxy root's lines name without a pair, else with the
//   pair the parent hands over for that very proxy (scheme, host without
//   case, port with the scheme's default filled in), whose demand then waits
//   for it when the parent handed that proxy over. Nothing is awaited for
//   root's other proxies.

#include <string>
#include <vector>

#include "platform/SystemProxy.h"

namespace zevozo {
class CommandLineParser;
}

namespace zzapp {

std::vector<std::string> ElevatedChildProxyArguments(const zzplatform::SystemProxySettings& proxy);

zzplatform::SystemProxySettings ElevatedChildProxySettings(
    const zevozo::CommandLineParser& options, const zzplatform::SystemProxy::Lookup& environment);

void ApplyElevatedChildProxy(const zevozo::CommandLineParser& options);

// Whether root's configuration named this process's proxies
// (ApplyElevatedChildProxy): then a pair the parent hands over is held only
// for a proxy root's lines name too (ElevatedChildProxyTakesHandedOverPair).
bool ElevatedChildProxyIsRoots();

// Whether the pair the parent hands over for `proxy` may answer it in this
// process: always where the parent's proxies are this process's; where
// root's configuration names them, only for a proxy root's lines name
// without a pair of their own (SystemProxy::SameProxy). Such a pair comes
// after root's own and after one typed here (SystemProxy::AddEnteredCredentials).
bool ElevatedChildProxyTakesHandedOverPair(const zzplatform::ProxyServer& proxy);

}  // namespace zzapp
