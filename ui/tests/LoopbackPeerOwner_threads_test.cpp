// The account behind a real loopback connection, as the kernel's socket
// query and the socket tables give it: this process's own, another
// account's (a child that changed its uid), one whose peer closed before the
// question (no owner, though its uid reads 0 and the tests run as root), and
// the IPv6 shapes of an IPv4 connection; and one whose peer resets it while
// the kernel answers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "ui/LoopbackPeerOwner.h"

namespace loopback_peer_owner_threads_test {
namespace {

using zzui::LoopbackPeerOwner;
using Found = LoopbackPeerOwner::Found;

constexpr uid_t kOtherUid = 65534;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The shapes of one loopback connection: the listener's family and address,
// and the address the client connects to.
struct Shape {
  const char* name;
  int listenFamily;
  const char* listenAddress;
  bool v6Only;
  int clientFamily;
  const char* clientAddress;
};

sockaddr_storage address(int family, const char* text, int port) {
  sockaddr_storage s{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, text, &in->sin_addr);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, text, &in6->sin6_addr);
  }
  return s;
}

socklen_t sizeOf(int family) {
  return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// A listener of the shape; its port in *port. -1 where the machine has no
// such address (no IPv6).
int listenAs(const Shape& shape, int* port) {
  const int fd = ::socket(shape.listenFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (shape.listenFamily == AF_INET6) {
    const int only = shape.v6Only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  sockaddr_storage a = address(shape.listenFamily, shape.listenAddress, 0);
  socklen_t size = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeOf(shape.listenFamily)) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return fd;
}

int connectAs(const Shape& shape, int port) {
  const int fd = ::socket(shape.clientFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_storage a = address(shape.clientFamily, shape.clientAddress, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeOf(shape.clientFamily)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child that connects as `uid` (as this process when 0) and then holds
// the connection until the write end of `hold` closes, or closes it at once
// and exits.
pid_t connectFromChild(const Shape& shape, int port, uid_t uid, bool closeAtOnce,
                       const int hold[2]) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (hold) ::close(hold[1]);
  if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
  const int fd = connectAs(shape, port);
  if (fd < 0) ::_exit(3);
  if (!closeAtOnce) {
    char byte;
    (void)!::read(hold[0], &byte, 1);
  }
  ::close(fd);
  ::_exit(0);
}

// The next connection on `listener`; -1 when none came within 30 s (a child
// that could not connect).
int acceptWithin(int listener) {
  pollfd p = {listener, POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

enum class Way { kKernel, kTables };

struct Row {
  Shape shape;
  Way way;
};

class LoopbackPeerOwnerKernelTest : public ::testing::TestWithParam<Row> {
 protected:
  Found ask(int fd, uid_t* uid) {
    const LoopbackPeerOwner owners;
    const std::atomic<bool> running{false};
    return GetParam().way == Way::kKernel ? owners.askKernel(fd, uid)
                                          : owners.readTables(fd, running, uid);
  }
  // Listens in the row's shape; false (and a skip) where the machine cannot.
  bool listen() {
    listener_.fd = listenAs(GetParam().shape, &port_);
    return listener_.fd >= 0;
  }
  Fd listener_;
  int port_ = 0;
};

TEST_P(LoopbackPeerOwnerKernelTest, ThisProcesssOwnConnectionIsItsAccounts) {
  if (!listen()) GTEST_SKIP() << "no listener of this shape here";
  Fd client(connectAs(GetParam().shape, port_));
  ASSERT_GE(client.fd, 0);
  Fd accepted(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.fd, 0);
  uid_t uid = 12345;
  const Found found = ask(accepted.fd, &uid);
  if (found == Found::kNotAsked) GTEST_SKIP() << "this kernel refuses the socket query";
  EXPECT_EQ(found, Found::kOwner);
  EXPECT_EQ(uid, ::geteuid());
}

TEST_P(LoopbackPeerOwnerKernelTest, AnotherAccountsProcessIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
  if (!listen()) GTEST_SKIP() << "no listener of this shape here";
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = connectFromChild(GetParam().shape, port_, kOtherUid, false, hold);
  ASSERT_GT(child, 0);
  ::close(hold[0]);
  Fd accepted(acceptWithin(listener_.fd));
  uid_t uid = 0;
  const Found found = accepted.fd >= 0 ? ask(accepted.fd, &uid) : Found::kNone;
  ::close(hold[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GE(accepted.fd, 0) << "child status " << status;
  if (found == Found::kNotAsked) GTEST_SKIP() << "this kernel refuses the socket query";
  EXPECT_EQ(found, Found::kOwner);
  EXPECT_EQ(uid, kOtherUid);
}

// The peer closed and its process is gone before the question: the socket
// lingers (FIN_WAIT2) with uid 0 and no inode. Run as root, a uid of 0
// alone would pass for this account's.
TEST_P(LoopbackPeerOwnerKernelTest, APeerClosedBeforeTheQuestionHasNoOwner) {
  if (!listen()) GTEST_SKIP() << "no listener of this shape here";
  const pid_t child = connectFromChild(GetParam().shape, port_, 0, true, nullptr);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  Fd accepted(acceptWithin(listener_.fd));
  ASSERT_GE(accepted.fd, 0);
  uid_t uid = 12345;
  const Found found = ask(accepted.fd, &uid);
  if (found == Found::kNotAsked) GTEST_SKIP() << "this kernel refuses the socket query";
  EXPECT_EQ(found, Found::kNone) << "uid " << uid;
}

// A peer that resets its connection while the kernel answers: the answer
// named this account, but the ends it was asked for are free from then on
// and another socket could hold them. The connection, looked at once more,
// is no longer whole: no owner.
class ResetWhileAsked : public LoopbackPeerOwner {
 public:
  mutable int peer = -1;  // reset (and closed) right after the kernel's answer
  int accepted = -1;      // watched until it has seen the reset

 protected:
  ssize_t exchangeWithKernel(const void* request, size_t size, void* reply,
                             size_t capacity) const override {
    const ssize_t got = LoopbackPeerOwner::exchangeWithKernel(request, size, reply, capacity);
    const linger abort = {1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(peer);
    peer = -1;
    pollfd p = {accepted, POLLIN, 0};
    ::poll(&p, 1, 30000);
    return got;
  }
};

TEST(LoopbackPeerOwnerResetTest, APeerThatResetsDuringTheQueryHasNoOwner) {
  const Shape shape = {"V4", AF_INET, "127.0.0.1", true, AF_INET, "127.0.0.1"};
  int port = 0;
  Fd listener(listenAs(shape, &port));
  ASSERT_GE(listener.fd, 0);
  ResetWhileAsked owners;
  owners.peer = connectAs(shape, port);
  ASSERT_GE(owners.peer, 0);
  Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.fd, 0);
  owners.accepted = accepted.fd;
  uid_t uid = 12345;
  const Found found = owners.askKernel(accepted.fd, &uid);
  if (found == Found::kNotAsked) GTEST_SKIP() << "this kernel refuses the socket query";
  EXPECT_EQ(found, Found::kNone) << "uid " << uid;
  if (owners.peer >= 0) ::close(owners.peer);
  // A connection of the same shape, not reset, is this account's.
  const Fd client(connectAs(shape, port));
  ASSERT_GE(client.fd, 0);
  const Fd second(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(second.fd, 0);
  EXPECT_EQ(LoopbackPeerOwner().askKernel(second.fd, &uid), Found::kOwner);
  EXPECT_EQ(uid, ::geteuid());
}

const Shape kShapes[] = {
    {"V4", AF_INET, "127.0.0.1", true, AF_INET, "127.0.0.1"},
    // An IPv6 socket connected to the IPv4-mapped address: the kernel files
    // it under its IPv4 addresses, the tables under tcp6.
    {"V6ClientOfV4Listener", AF_INET, "127.0.0.1", true, AF_INET6, "::ffff:127.0.0.1"},
    // A listener of both stacks: the accepted socket's ends read IPv4-mapped.
    {"V4ClientOfDualListener", AF_INET6, "::", false, AF_INET, "127.0.0.1"},
    {"V6", AF_INET6, "::1", true, AF_INET6, "::1"},
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Shape& s : kShapes) {
    out.push_back({s, Way::kKernel});
    out.push_back({s, Way::kTables});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoopbackPeerOwnerKernelTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) {
                           return std::string(info.param.shape.name) +
                                  (info.param.way == Way::kKernel ? "Kernel" : "Tables");
                         });

}  // namespace
}  // namespace loopback_peer_owner_threads_test
