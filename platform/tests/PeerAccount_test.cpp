// The account a socket's peer counts against, with real peers: this process,
// one that has ended, and processes in user namespaces that another account
// owns.

#include "platform/PeerAccount.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/FdGuard.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperToolSocket.h"
#include "testbed/TempFolder.h"
#include "testbed/UserNamespace.h"

namespace zzplatform {
namespace {

class PeerAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Reachable by the uids of a namespace's range.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
    path_ = folder_.at("peer.sock");
    ASSERT_EQ(ListenHelperSocket(path_, listener_.out()), 0);
  }

  int accept() { return ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC); }

  static uid_t peerUid(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.uid
                                                                        : static_cast<uid_t>(-1);
  }

  zztestbed::TempFolder folder_;
  std::string path_;
  FdGuard listener_;
};

TEST_F(PeerAccountTest, APeerOfThisNamespaceIsItsUid) {
  FdGuard client;
  ASSERT_EQ(ConnectHelperTool(path_, client.out()), 0);
  FdGuard server(accept());
  ASSERT_GE(server.get(), 0);
  uid_t account = 12345;
  EXPECT_EQ(PeerAccount(server.get(), &account), 0);
  EXPECT_EQ(account, ::getuid());
}

// The connecting process has ended (and was reaped, so its pid may be anyone's
// next): nobody's account is charged with its connection.
TEST_F(PeerAccountTest, APeerThatEndedIsNobodysAccount) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = -1;
    // Kept open by the listener's queue after the exit.
    ::_exit(ConnectHelperTool(path_, &fd) == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  FdGuard server(accept());
  ASSERT_GE(server.get(), 0);
  uid_t account = 12345;
  EXPECT_EQ(PeerAccount(server.get(), &account), ESRCH);
  EXPECT_EQ(account, 12345u);
}

// Processes of a user's namespaces, under uids of the range mapped for it,
// in the namespace itself and in one nested inside it, all count as that
// user.
TEST_F(PeerAccountTest, ANamespacesUidsCountAsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "mapping a range of uids needs root";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no unprivileged account to own the namespace";
  const uid_t owner = nobody->pw_uid;
  constexpr uid_t kBase = 3100000;
  // The child takes one step each time it is told ('1', '2') and answers
  // with what came of it: 'n' no namespace on this machine, 'c' connected,
  // 'f' failed.
  int answers[2], steps[2];
  ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(steps, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answers[0]);
    ::close(steps[1]);
    int fds[2] = {-1, -1};
    for (char step; ::read(steps[0], &step, 1) == 1;) {
      char outcome = 'f';
      if (step == '1') {
        if (zztestbed::EnterMappedUserNamespace(owner, nobody->pw_gid, kBase, 100) != 0) {
          outcome = 'n';
        } else if (::seteuid(7) == 0 && ConnectHelperTool(path_, &fds[0]) == 0) {
          outcome = 'c';
        }
      } else if (::unshare(CLONE_NEWUSER) == 0 && ConnectHelperTool(path_, &fds[1]) == 0) {
        outcome = 'c';
      }
      (void)!::write(answers[1], &outcome, 1);
    }
    ::_exit(0);
  }
  ::close(answers[1]);
  ::close(steps[0]);
  FdGuard answerFd(answers[0]), stepFd(steps[1]);
  // Read at accept: the namespace the process is in then.
  struct Row {
    char step;
    const char* where;
  } rows[] = {{'1', "in the namespace, as its uid 7"},
              {'2', "in a namespace that uid then made inside it"}};
  for (const Row& row : rows) {
    char outcome = 0;
    ASSERT_EQ(::write(stepFd.get(), &row.step, 1), 1);
    ASSERT_EQ(::read(answerFd.get(), &outcome, 1), 1);
    if (outcome == 'n') {
      stepFd.reset();
      ::waitpid(child, nullptr, 0);
      GTEST_SKIP() << "this machine makes no user namespace with a mapped range";
    }
    ASSERT_EQ(outcome, 'c') << row.where;
    FdGuard server(accept());
    ASSERT_GE(server.get(), 0) << row.where;
    EXPECT_EQ(peerUid(server.get()), kBase + 7) << row.where;
    uid_t account = 12345;
    EXPECT_EQ(PeerAccount(server.get(), &account), 0) << row.where;
    EXPECT_EQ(account, owner) << row.where;
  }
  stepFd.reset();
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zzplatform
