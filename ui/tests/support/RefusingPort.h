#pragma once
// A loopback port that refuses connections, for the GUI tests: bound, never
// listening, and held while the object lives, so no other process can take
// it meanwhile.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/FdGuard.h"

namespace zzui::testing {

class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }

 private:
  zzplatform::FdGuard fd_;
  int port_ = 0;
};

}  // namespace zzui::testing
