#pragma once
// The desktop's proxy resolver for tests, answering as an automatic
// configuration script may: differently from one lookup to the next. Lookup
// n (counted from 0) gets answers[n], the last one repeating; each answer is
// one proxy ("http://user:password@host:port", "socks5h://host:port") or
// "direct://". It is the desktop's resolver (SystemProxy::
// SetDesktopResolverForTesting) for the object's life. Lookups may come from
// any thread.

#include <string>
#include <vector>

#include "platform/SystemProxy.h"

namespace zztest {

class SequencedProxyResolver {
 public:
  // No answers: every lookup answers "direct://".
  explicit SequencedProxyResolver(std::vector<std::string> answers);
  ~SequencedProxyResolver();
  SequencedProxyResolver(const SequencedProxyResolver&) = delete;
  SequencedProxyResolver& operator=(const SequencedProxyResolver&) = delete;

  // Lookups answered so far.
  int lookups() const;

 private:
  GProxyResolver* resolver_ = nullptr;
};

}  // namespace zztest
