// The helper daemon's socket: callers are served side by side.

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/FdGuard.h"
#include "platform/HelperDaemon.h"
#include "platform/HelperToolSocket.h"
#include "testbed/TempFolder.h"

namespace zzplatform {
namespace {

// A connection that never sends its request holds up nobody else: the next
// caller is answered while it is still waiting (its own deadline far away),
// instead of falling back to pkexec.
TEST(HelperDaemonSocketTest, ASilentCallerStallsNobody) {
  zztestbed::TempFolder folder;
  const std::string path = folder.at("helper.sock");
  FdGuard listener;
  ASSERT_EQ(ListenHelperSocket(path, listener.out()), 0);
  HelperDaemonSettings settings;
  settings.requestTimeoutMs = 10 * 60 * 1000;
  settings.allowAll = true;
  HelperDaemonOps ops;
  std::thread server([&] {
    EXPECT_EQ(ServeHelperSocket(listener.get(), settings, ops, {}), 0);
  });

  FdGuard silent;
  ASSERT_EQ(ConnectHelperTool(path, silent.out()), 0);
  FdGuard next;
  ASSERT_EQ(ConnectHelperTool(path, next.out()), 0);
  ASSERT_EQ(WriteHelperFrame(next.get(), "<action"), kHelperFrameOk);
  std::string answer;
  // Far below the silent caller's deadline; a daemon serving one caller at a
  // time would still be waiting for it.
  EXPECT_EQ(ReadHelperFrame(next.get(), &answer, 60000), kHelperFrameOk);
  EXPECT_EQ(answer, "<output><result>Fail</result></output>");

  silent.reset();
  ::shutdown(listener.get(), SHUT_RDWR);
  server.join();
}

}  // namespace
}  // namespace zzplatform
