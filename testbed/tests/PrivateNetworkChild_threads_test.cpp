#include "testbed/PrivateNetworkChild.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/FdGuard.h"
#include "testbed/ScopedEnv.h"
#include "testbed/TempFolder.h"

namespace zztestbed {
namespace {

using zzplatform::FdGuard;

// A listening socket on the loopback address of `family` at `port` (0: one
// the system picks); -1 with errno when it cannot be had.
int ListenOn(int family, int port) {
  FdGuard fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_storage address = {};
  socklen_t length;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(*v4);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    length = sizeof(*v6);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), 4) != 0)
    return -1;
  return fd.release();
}

int PortOf(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// 0 when a connection to 127.0.0.1:`port` is taken, else the errno.
int ConnectTo(int port) {
  FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0
                                                                                          : errno;
}

const char* const kOutsidePort = "ZZ_TEST_PORT_OUTSIDE_THE_PRIVATE_NETWORK";

// The machine's port 80 held (where this process may take it) and a server
// listening beside it: the row, run in its private network, still has port
// 80 and a working loopback of its own, on 127.0.0.1 and ::1, and does not
// reach the machine's server.
TEST(PrivateNetworkChildTest, TheRowHasPort80AndALoopbackOfItsOwn) {
  if (!InPrivateNetworkChild()) {
    FdGuard held(ListenOn(AF_INET, 80));  // taken already, or not ours to take: held too
    FdGuard outside(ListenOn(AF_INET, 0));
    ASSERT_GE(outside.get(), 0) << std::strerror(errno);
    ASSERT_EQ(ConnectTo(PortOf(outside.get())), 0);
    ScopedEnv port(kOutsidePort, std::to_string(PortOf(outside.get())).c_str());
    RunCurrentTestInAPrivateNetwork();
    return;
  }
  FdGuard v4(ListenOn(AF_INET, 80));
  ASSERT_GE(v4.get(), 0) << std::strerror(errno);
  EXPECT_EQ(ConnectTo(80), 0);
  FdGuard v6(ListenOn(AF_INET6, 80));
  EXPECT_GE(v6.get(), 0) << "::1: " << std::strerror(errno);
  const char* outside = std::getenv(kOutsidePort);
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(ConnectTo(std::atoi(outside)), ECONNREFUSED);
}

// What the program run there makes of it comes back: its exit status, a
// program that cannot start, one that outlives the bound (killed).
TEST(PrivateNetworkChildTest, TheProgramsEndComesBack) {
  TempFolder folder;
  const std::string seen = folder.at("namespace");
  PrivateNetworkRun run = RunInPrivateNetwork(
      {"/bin/sh", "-c", "readlink /proc/self/ns/net > \"$1\"; exit 3", "sh", seen}, {},
      std::chrono::seconds(120));
  if (run.failedStep == "unshare" && run.error == EPERM) GTEST_SKIP() << "no namespace here";
  ASSERT_EQ(run.failedStep, "") << std::strerror(run.error);
  ASSERT_TRUE(run.finished);
  ASSERT_TRUE(WIFEXITED(run.waitStatus));
  EXPECT_EQ(WEXITSTATUS(run.waitStatus), 3);
  char own[256] = {};
  ASSERT_GT(::readlink("/proc/self/ns/net", own, sizeof(own) - 1), 0);
  std::string there;
  {
    FILE* file = std::fopen(seen.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[256] = {};
    if (std::fgets(line, sizeof(line), file)) there = line;
    std::fclose(file);
  }
  EXPECT_EQ(there.rfind("net:[", 0), 0u) << there;
  EXPECT_NE(there, std::string(own) + "\n");

  run = RunInPrivateNetwork({folder.at("no-such-program")}, {}, std::chrono::seconds(120));
  EXPECT_EQ(run.failedStep, "exec");
  EXPECT_EQ(run.error, ENOENT);

  run = RunInPrivateNetwork({"/bin/sleep", "600"}, {}, std::chrono::seconds(1));
  EXPECT_EQ(run.failedStep, "");
  EXPECT_FALSE(run.finished);
}

// The result GoogleTest reports for the one test it ran.
TEST(PrivateNetworkChildTest, TheReportsResult) {
  TempFolder folder;
  const auto report = [](const char* test) {
    return std::string(R"({"tests": 1, "testsuites": [{"name": "S", "testsuite": [)") + test +
           "]}]}";
  };
  const struct {
    std::string text;
    const char* result;
  } rows[] = {
      {report(R"({"name": "T", "status": "RUN", "result": "COMPLETED"})"), "passed"},
      {report(R"({"name": "T", "status": "RUN", "result": "SKIPPED"})"), "skipped"},
      {report(R"({"name": "T", "status": "RUN", "result": "COMPLETED",
                  "failures": [{"failure": "x.cpp:1\nno", "type": ""}]})"),
       "failed"},
      {report(R"({"name": "T", "status": "NOTRUN", "result": "SUPPRESSED"})"), ""},
      {report(R"({"name": "T", "status": "RUN", "result": "COMPLETED"},
                 {"name": "U", "status": "RUN", "result": "COMPLETED"})"),
       ""},
      {"{\"testsuites\": [", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_TRUE(folder.write("report.json", row.text));
    EXPECT_EQ(OnlyTestResultOfReport(folder.at("report.json")), row.result);
  }
  EXPECT_EQ(OnlyTestResultOfReport(folder.at("none.json")), "");
}

}  // namespace
}  // namespace zztestbed
